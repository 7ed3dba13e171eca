#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tools/drvhost/line/clock.h"
#include "tools/drvhost/line/modbus_line.h"
#include "tools/drvhost/poll/queued_transport.h"
#include "tools/drvhost/poll/register_image.h"
#include "tools/drvhost/report/event_log.h"

class SPModbus;

namespace drvhost {

// How a chain of requests went.
struct ChainResult {
    bool completed = false;  // nothing was left to send and nothing failed
    int requests = 0;
    int answered = 0;  // requests the slave answered, its exceptions included
    int retried = 0;   // exchanges tried again after a failure
    // From the first request sent to the last reply received, the span a
    // plain Modbus client measures; it holds the device's handling of every
    // reply but the last.
    double lineSeconds = 0;
    // To the end of the device's handling of the last reply, completion
    // included.
    double seconds = 0;
    std::string error;  // why it ended early
};

// Drives one device: carries out the requests it queues, one at a time, and
// hands each reply back to it, outside the device's own call stack.
class DeviceChain {
public:
    DeviceChain(SPModbus& device, QueuedTransport& transport, ModbusLine& line, Clock& clock,
                EventLog& log, const std::atomic<bool>& stop);

    // Runs until the device queues nothing more, a request fails (the device
    // hears of it through on_error, the events file gets the error) or a stop
    // is asked for; a stop ends the wait for the reply on the line too, when
    // the line watches the same flag.
    ChainResult RunChain();

    // One polling cycle: RefreshStatus and the chain it starts. Its first
    // request is kept as the device's probe.
    ChainResult RunCycle();

    // One short try of a device that stopped answering: the first request
    // of its last cycle, once, on the line's short probe timeout, or on its
    // whole timeout when `wholeWait`. The device hears nothing of it;
    // `answered` says whether the slave did, and an unanswered probe fails
    // as that request, in the events file as well. Needs HasProbe().
    ChainResult Probe(bool wholeWait = false);
    // A cycle before gave the device's first request.
    bool HasProbe() const { return probe_.has_value(); }

    // Further tries of a failed exchange before the device hears of the
    // failure (none by default).
    void SetRetries(int retries) { retries_ = retries; }

    // Each completed cycle's read replies go to `board` as one image; a
    // cycle that fails leaves the one before. Null: kept nowhere.
    void SetRegisterBoard(RegisterBoard* board) { board_ = board; }

private:
    void Fail(ChainResult& result, const std::string& error);

    SPModbus& device_;
    QueuedTransport& transport_;
    ModbusLine& line_;
    Clock& clock_;
    EventLog& log_;
    const std::atomic<bool>& stop_;
    int retries_ = 0;
    std::optional<ModbusRequest> probe_;
    RegisterBoard* board_ = nullptr;
    std::shared_ptr<RegisterImage> cycleImage_;  // while a cycle runs for the board
};

}  // namespace drvhost
