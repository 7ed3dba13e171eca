#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace drvhost {

// One register write as a channel (the broker, the API, the Modbus server)
// received it, before any check.
struct WriteAsk {
    std::string id;       // the requester's own id
    std::string channel;  // "broker", "http" or "modbus"
    std::string user;     // the HTTP user; "broker" or the client address otherwise
    std::string device;   // a device name or data id, as the channel named it
    int reg = -1;         // the first register
    std::vector<std::uint16_t> values;
    bool select = false;                 // the first step of a confirmed write
    bool operate = false;                // its second step
    std::optional<std::int64_t> timeMs;  // the request's own time, epoch ms
    // Set by a channel that refuses the request itself (a body it could not
    // read, a client not allowed to write): the reason it is audited and
    // refused with, never written nor its id remembered.
    std::string refusal;
};

// Where a request stands; "pending" until its device's line has answered.
struct WriteAnswer {
    std::string id;
    std::string device;       // the device's name, else its data id
    std::string outcome;      // "pending", "selected", "acknowledged", "failed",
                              // "refused", "expired", "timeout" or "unknown"
    std::string reason;       // empty when there is nothing to add
    std::int64_t timeMs = 0;  // when the outcome was reached, epoch ms
};

// One row of the audit, one per request, refused ones included.
struct AuditRow {
    std::int64_t timeMs = 0;  // when the request was taken
    std::string id;
    std::string channel;
    std::string user;
    std::string device;
    int reg = -1;
    std::vector<std::uint16_t> values;
    std::string outcome;
    std::string reason;
};

// What a channel needs of the writes. Every call returns at once: none waits
// on a line or a commit.
struct WritePort {
    // Checks and queues a request. A request id seen within the last ten
    // minutes gets its stored answer and is never written twice.
    std::function<WriteAnswer(const WriteAsk&)> submit;
    // The answer for a request id, if known.
    std::function<std::optional<WriteAnswer>(const std::string& id)> find;
    // The newest audit rows, newest first; all devices when `device` is empty.
    std::function<std::vector<AuditRow>(const std::string& device, std::size_t limit)> audit;
};

// Hears each request's final outcome, from the thread that reached it; it
// must not call back into the writes.
using WriteSettled = std::function<void(const WriteAnswer&)>;

}  // namespace drvhost
