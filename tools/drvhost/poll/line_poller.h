#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "tools/drvhost/line/clock.h"
#include "tools/drvhost/line/modbus_line.h"
#include "tools/drvhost/poll/device_chain.h"
#include "tools/drvhost/poll/device_turns.h"
#include "tools/drvhost/poll/queued_transport.h"
#include "tools/drvhost/poll/register_image.h"
#include "tools/drvhost/report/event_log.h"

class SPModbus;

namespace drvhost {

// What one turn of a device on the line gave.
struct LineCycle {
    std::size_t index = 0;    // of the device, in the order added
    unsigned long cycle = 0;  // the device's own count, from 1
    ChainResult result;
    DeviceTurns::Change change = DeviceTurns::Change::None;
    const DeviceTurns* turns = nullptr;
};

// The devices of one line, driven from one thread: one device's chain at a
// time, the device due earliest first. A device that went offline is probed
// between the others' chains, once per period, with its first read alone on
// a short timeout, and now and then on the line's whole timeout for a slow
// slave; a probe answered is followed at once by the device's whole cycle,
// without retries, in the same turn, and its answer brings the device back
// (see ProbePeriod and WholeWaitPeriod for how often).
class LinePoller {
public:
    using CycleDone = std::function<void(const LineCycle&)>;

    LinePoller(ModbusLine& line, Clock& clock, const std::atomic<bool>& stop, int retries,
               const BusPolicy& policy);
    ~LinePoller();
    LinePoller(const LinePoller&) = delete;
    LinePoller& operator=(const LinePoller&) = delete;

    // The device's requests go out through `transport`, its errors into
    // `log`, its completed cycles' registers to `registers` when given; all
    // must outlive the poller.
    void Add(SPModbus& device, QueuedTransport& transport, EventLog& log, double intervalSeconds,
             RegisterBoard* registers = nullptr);

    // Runs until every device has had `cycles` turns, or until a stop. With
    // `cycles`, a device that is offline does not keep the run going; without,
    // an offline device is probed for as long as the run lasts. An unanswered
    // probe is a turn that failed on the device's first read.
    void Run(std::optional<unsigned long> cycles, const CycleDone& done);

    // Carries out what the device at `index` has queued outside a polling
    // cycle (a write), with the line's retries.
    ChainResult RunChain(std::size_t index);

    const DeviceTurns& Turns(std::size_t index) const;

    // Work that goes on the line between two device chains, never inside
    // one (writes): `run` carries out what waits before the next device is
    // picked; `waiting`, asked while the line sleeps, says that work came,
    // and the line wakes for it within a short step. Set before Run.
    struct Interlude {
        std::function<bool()> waiting;
        std::function<void(LinePoller&)> run;
    };
    void SetInterlude(Interlude interlude) { interlude_ = std::move(interlude); }

private:
    struct Entry;

    int OfflineCount() const;
    // Sleeps until `due`; false when the interlude's work came first.
    bool SleepUntilDue(Clock::TimePoint due);

    ModbusLine& line_;
    Clock& clock_;
    const std::atomic<bool>& stop_;
    int retries_;
    BusPolicy policy_;
    double longestCycle_ = 0;  // of the completed cycles so far, in seconds
    std::vector<std::unique_ptr<Entry>> entries_;
    Interlude interlude_;
};

}  // namespace drvhost
