#include "tools/drvhost/poll/line_poller.h"

#include <algorithm>
#include <chrono>

#include "tools/drvhost/poll/probe_period.h"

namespace drvhost {

struct LinePoller::Entry {
    Entry(SPModbus& device, QueuedTransport& transport, ModbusLine& line, Clock& clock,
          EventLog& log, const std::atomic<bool>& stop, double intervalSeconds,
          const BusPolicy& policy)
        : loop(device, transport, line, clock, log, stop),
          turns(clock.Now(), intervalSeconds, policy) {}

    DeviceChain loop;
    DeviceTurns turns;
    unsigned long cycles = 0;
    // While offline: when a request of the device last waited the line's
    // whole timeout unanswered, what that took, and how often a probe waits
    // as long (see WholeWaitPeriod).
    Clock::TimePoint wholeWaitEnded{};
    double wholeWaitSeconds = 0;
    double wholeWaitPeriod = 0;
};

LinePoller::LinePoller(ModbusLine& line, Clock& clock, const std::atomic<bool>& stop, int retries,
                       const BusPolicy& policy)
    : line_(line), clock_(clock), stop_(stop), retries_(retries), policy_(policy) {}

LinePoller::~LinePoller() = default;

void LinePoller::Add(SPModbus& device, QueuedTransport& transport, EventLog& log,
                     double intervalSeconds, RegisterBoard* registers) {
    entries_.push_back(std::make_unique<Entry>(device, transport, line_, clock_, log, stop_,
                                               intervalSeconds, policy_));
    entries_.back()->loop.SetRegisterBoard(registers);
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

int LinePoller::OfflineCount() const {
    return static_cast<int>(std::count_if(entries_.begin(), entries_.end(), [](const auto& entry) {
        return entry->turns.Offline();
    }));
}

bool LinePoller::SleepUntilDue(Clock::TimePoint due) {
    if (!interlude_.waiting) {
        clock_.SleepUntil(due, stop_);
        return true;
    }
    // Short steps, so that work queued meanwhile waits for no device.
    constexpr auto kStep = std::chrono::milliseconds(20);
    while (!stop_.load() && clock_.Now() < due) {
        if (interlude_.waiting()) return false;
        clock_.SleepUntil(std::min(due, clock_.Now() + kStep), stop_);
    }
    return true;
}

void LinePoller::Run(std::optional<unsigned long> cycles, const CycleDone& done) {
    while (!stop_.load()) {
        if (interlude_.run) interlude_.run(*this);
        if (stop_.load()) return;
        // The device due earliest; on a tie, the one added first.
        Entry* next = nullptr;
        std::size_t index = 0;
        bool onlineLeft = false;
        for (std::size_t k = 0; k < entries_.size(); ++k) {
            Entry& entry = *entries_[k];
            if (cycles && entry.cycles >= *cycles) continue;
            onlineLeft = onlineLeft || !entry.turns.Offline();
            if (next == nullptr || entry.turns.Due() < next->turns.Due()) {
                next = &entry;
                index = k;
            }
        }
        // Only a run of counted cycles ends without its offline devices: an
        // open-ended run keeps probing them until it is stopped.
        if (next == nullptr || (cycles && !onlineLeft)) return;
        // A probe due by the time the next chain would start goes first: it
        // is short, and a slave that answers it waits for no other chain.
        const auto starts = std::max(clock_.Now(), next->turns.Due());
        for (std::size_t k = 0; k < entries_.size(); ++k) {
            Entry& entry = *entries_[k];
            if (cycles && entry.cycles >= *cycles) continue;
            if (!entry.turns.Offline() || entry.turns.Due() > starts) continue;
            if (!next->turns.Offline() || entry.turns.Due() < next->turns.Due()) {
                next = &entry;
                index = k;
            }
        }
        if (!SleepUntilDue(next->turns.Due())) continue;
        if (stop_.load()) return;

        // An offline device is probed; one that answers has its whole cycle
        // at once, before any other device's.
        const bool probe = next->turns.Offline() && next->loop.HasProbe();
        // Now and then a probe waits the whole timeout, so that a slave
        // slower than the short wait is heard as well.
        const bool wholeWait =
            probe && std::chrono::duration<double>(clock_.Now() - next->wholeWaitEnded).count() >=
                         next->wholeWaitPeriod;
        next->loop.SetRetries(next->turns.Offline() ? 0 : retries_);
        LineCycle turn;
        turn.index = index;
        turn.result = probe ? next->loop.Probe(wholeWait) : next->loop.RunCycle();
        if (probe && turn.result.answered > 0) turn.result = next->loop.RunCycle();
        if (turn.result.error == "stopped") return;
        turn.cycle = ++next->cycles;
        if (turn.result.completed) longestCycle_ = std::max(longestCycle_, turn.result.seconds);
        const bool unanswered = turn.result.answered == 0;
        if (unanswered && (!probe || wholeWait) && turn.result.requests > 0) {
            next->wholeWaitEnded = clock_.Now();
            next->wholeWaitSeconds = turn.result.seconds / (1 + turn.result.retried);
        }
        if (probe && !wholeWait && unanswered) {
            const double period =
                ProbePeriod(policy_, OfflineCount(), turn.result.seconds, longestCycle_);
            next->turns.SetProbePeriod(period);
            next->wholeWaitPeriod = WholeWaitPeriod(policy_, OfflineCount(), turn.result.seconds,
                                                    period, next->wholeWaitSeconds);
        }
        turn.change = next->turns.CycleEnded(turn.result.answered > 0, clock_.Now());
        // The cycles that took it offline waited the whole timeout.
        if (turn.change == DeviceTurns::Change::WentOffline) {
            next->wholeWaitPeriod = policy_.backoffLimitSeconds;
        }
        turn.turns = &next->turns;
        if (done) done(turn);
    }
}

}  // namespace drvhost
