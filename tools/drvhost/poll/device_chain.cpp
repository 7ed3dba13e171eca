/*
 * Runs a device's queued requests over the line one at a time; handling a reply may queue the next
 * request, so a chain ends once the queue is empty. A cycle starts such a chain with
 * RefreshStatus, remembers its first request for later probes, and gathers read replies into an
 * image that is published only if the chain completed. Probes send the remembered request
 * directly, past the queue and the device.
 */
#include "tools/drvhost/poll/device_chain.h"

#include <chrono>
#include <exception>
#include <vector>

#include "host/sp_modbus.h"

namespace drvhost {

DeviceChain::DeviceChain(SPModbus& device, QueuedTransport& transport, ModbusLine& line,
                         Clock& clock, EventLog& log, const std::atomic<bool>& stop)
    : device_(device), transport_(transport), line_(line), clock_(clock), log_(log), stop_(stop) {}

// Dropping the queue keeps the rest of a failed chain from being sent at the start of the next
// one.
void DeviceChain::Fail(ChainResult& result, const std::string& error) {
    result.error = error;
    log_.Error(error);
    transport_.Clear();
}

ChainResult DeviceChain::RunChain() {
    ChainResult result;
    std::vector<unsigned char> reply;
    const auto started = clock_.Now();
    auto lastReply = started;
    while (auto request = transport_.Take()) {
        if (stop_.load()) {
            transport_.Clear();
            result.error = "stopped";
            break;
        }
        ++result.requests;
        bool received = false;
        // A request that no frame can carry never reaches the line.
        const std::string refused = RequestFault(*request);
        std::string error = refused;
        // With retries_ at 2, attempts 0, 1 and 2 give up to three exchanges and add 2 to
        // `retried`. A refused request skips the loop and fails below with its refusal as the
        // error.
        for (int attempt = 0; refused.empty(); ++attempt) {
            error.clear();
            received = line_.Exchange(*request, reply, error);
            if (received) error = ReplyFault(*request, reply, device_.SlaveAddr());
            if (error.empty() || stop_.load() || attempt >= retries_) break;
            ++result.retried;
        }
        // Taken before process() runs, so the handling of the last reply counts in `seconds` but
        // not in `lineSeconds`.
        lastReply = clock_.Now();
        if (received && IsAnswer(*request, reply)) ++result.answered;
        if (!received && stop_.load()) {
            // The wait for the reply was given up for the stop: no fault of
            // the line, so the device hears nothing of it.
            transport_.Clear();
            result.error = "stopped";
            break;
        }
        try {
            if (!error.empty()) {
                Fail(result, request->Describe() + ": " + error);
                device_.on_error();
                break;
            }
            // The image exists only inside RunCycle with a board set; chains run on their own
            // capture nothing.
            if (cycleImage_ && request->kind == ModbusRequest::Kind::ReadHolding) {
                CaptureReadReply(reply, request->start, *cycleImage_);
            }
            device_.process(reply.data(), static_cast<unsigned int>(reply.size()));
        } catch (const std::exception& thrown) {
            Fail(result, request->Describe() + ": the plug-in threw: " + thrown.what());
            break;
        }
    }
    result.completed = result.error.empty();
    result.lineSeconds = std::chrono::duration<double>(lastReply - started).count();
    result.seconds = std::chrono::duration<double>(clock_.Now() - started).count();
    return result;
}

ChainResult DeviceChain::RunCycle() {
    ChainResult result;
    try {
        device_.RefreshStatus();
        // The peek must come after RefreshStatus has queued the request and before RunChain takes
        // it. A cycle that queues nothing keeps the earlier probe.
        if (const ModbusRequest* first = transport_.Next()) {
            probe_ = *first;
            probe_->probe = true;
        }
        if (board_) cycleImage_ = std::make_shared<RegisterImage>();
        result = RunChain();
        if (board_ && result.completed) board_->Publish(std::move(cycleImage_));
        // Drops the partial image of a chain that failed, so that later chains cannot add to it.
        cycleImage_.reset();
    } catch (const std::exception& thrown) {
        transport_.Clear();
        cycleImage_.reset();
        Fail(result, std::string("RefreshStatus: the plug-in threw: ") + thrown.what());
    }
    return result;
}

ChainResult DeviceChain::Probe(bool wholeWait) {
    ChainResult result;
    result.requests = 1;
    std::vector<unsigned char> reply;
    std::string error;
    // value() throws when no cycle has given a first request yet.
    ModbusRequest request = probe_.value();
    request.probe = !wholeWait;
    const auto started = clock_.Now();
    const bool received = line_.Exchange(request, reply, error);
    if (received && IsAnswer(request, reply)) {
        result.answered = 1;
    } else if (!received && stop_.load()) {
        result.error = "stopped";
    } else {
        result.error = request.Describe() + ": " +
                       (received ? ReplyFault(request, reply, device_.SlaveAddr()) : error);
        log_.Error(result.error);
    }
    result.lineSeconds = std::chrono::duration<double>(clock_.Now() - started).count();
    result.seconds = result.lineSeconds;
    return result;
}

}  // namespace drvhost
