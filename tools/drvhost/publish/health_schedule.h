#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/drvhost/health/health_model.h"

namespace drvhost {

struct HealthMessage {
    std::string topic;
    std::string payload;
};

// Decides which health messages are due. A device's when it goes online or
// offline or its consecutive failures change, a line's when its port opens
// or closes, and each of them, and the run's, once `interval` seconds have
// passed since its last message. Each line's thread asks for its own line:
// what one thread changes goes out in the order it changed. Not thread-safe;
// the caller serializes the calls.
class HealthSchedule {
public:
    HealthSchedule(std::string prefix, std::int64_t intervalSeconds);

    // What is due at `now` (wall seconds) for line `line`, its devices and
    // the run, in that order: the devices, the line, the run. Each message
    // returned counts as sent. A line without a name has no topic. Without
    // `everyDevice` the snapshot holds only the line's devices (every line
    // is there): the run's message, which counts them all, waits.
    std::vector<HealthMessage> Due(const HealthSnapshot& snapshot, std::size_t line,
                                   std::int64_t now, bool everyDevice = true);
    // Whether the run's message is due at `now`.
    bool RunDue(std::int64_t now) const;

private:
    struct DeviceSent {
        std::int64_t at;
        bool online;
        unsigned long consecutiveFailures;
    };
    struct LineSent {
        std::int64_t at;
        bool portOpen;
    };
    // The interval has passed since `at`; a clock set back makes it due at once.
    bool IntervalPassed(std::int64_t at, std::int64_t now) const;

    std::string prefix_;
    std::int64_t interval_;
    std::map<std::uint32_t, DeviceSent> devices_;  // by data id
    std::map<std::size_t, LineSent> lines_;        // by line index
    std::optional<std::int64_t> runAt_;
};

}  // namespace drvhost
