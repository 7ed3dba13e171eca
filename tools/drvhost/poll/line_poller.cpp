/*
 * Shares one line among several devices by picking the one due earliest, sleeping until then,
 * running its cycle and letting its turns set the next due time. Each device keeps its own chain,
 * turns and count in an Entry, while the line, the clock and the stop flag are common to all. Run
 * and RunChain both use the line and the entries without a lock, so they belong on the same
 * thread.
 */
#include "tools/drvhost/poll/line_poller.h"

namespace drvhost {

// Ties a device's chain to its schedule. The first turn is due at the moment the device is added.
struct LinePoller::Entry {
    Entry(SPModbus& device, QueuedTransport& transport, ModbusLine& line, Clock& clock,
          EventLog& log, const std::atomic<bool>& stop, double intervalSeconds,
          const BusPolicy& policy)
        : loop(device, transport, line, clock, log, stop),
          turns(clock.Now(), intervalSeconds, policy) {}

    DeviceChain loop;
    DeviceTurns turns;
    unsigned long cycles = 0;
};

LinePoller::LinePoller(ModbusLine& line, Clock& clock, const std::atomic<bool>& stop, int retries,
                       const BusPolicy& policy)
    : line_(line), clock_(clock), stop_(stop), retries_(retries), policy_(policy) {}

LinePoller::~LinePoller() = default;

void LinePoller::Add(SPModbus& device, QueuedTransport& transport, EventLog& log,
                     double intervalSeconds) {
    entries_.push_back(std::make_unique<Entry>(device, transport, line_, clock_, log, stop_,
                                               intervalSeconds, policy_));
}

ChainResult LinePoller::RunChain(std::size_t index) {
    Entry& entry = *entries_.at(index);
    // Set again here because Run may have left the chain at no retries after an offline turn.
    entry.loop.SetRetries(retries_);
    return entry.loop.RunChain();
}

const DeviceTurns& LinePoller::Turns(std::size_t index) const {
    return entries_.at(index)->turns;
}

void LinePoller::Run(std::optional<unsigned long> cycles, const CycleDone& done) {
    while (!stop_.load()) {
        // The device due earliest; on a tie, the one added first.
        Entry* next = nullptr;
        std::size_t index = 0;
        bool onlineLeft = false;
        for (std::size_t k = 0; k < entries_.size(); ++k) {
            Entry& entry = *entries_[k];
            // A device that has had its turns is passed over before onlineLeft is updated, so it
            // cannot keep a counted run going for offline ones.
            if (cycles && entry.cycles >= *cycles) continue;
            onlineLeft = onlineLeft || !entry.turns.Offline();
            // The strict comparison leaves a tie with the device added first.
            if (next == nullptr || entry.turns.Due() < next->turns.Due()) {
                next = &entry;
                index = k;
            }
        }
        // Only a run of counted cycles ends without its offline devices: an
        // open-ended run keeps trying them on their backoff until it is stopped.
        if (next == nullptr || (cycles && !onlineLeft)) return;
        clock_.SleepUntil(next->turns.Due(), stop_);
        if (stop_.load()) return;

        next->loop.SetRetries(next->turns.Offline() ? 0 : retries_);
        LineCycle turn;
        turn.index = index;
        turn.cycle = ++next->cycles;
        turn.result = next->loop.RunCycle();
        // A cycle cut off by a stop says nothing about the device, so it neither counts as silent
        // nor reaches done.
        if (turn.result.error == "stopped") return;
        // One answered request is enough to keep the device online, even if a later one in the
        // cycle failed.
        turn.change = next->turns.CycleEnded(turn.result.answered > 0, clock_.Now());
        turn.turns = &next->turns;
        if (done) done(turn);
    }
}

}  // namespace drvhost
