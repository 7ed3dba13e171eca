/*
 * Gathers finished rows in memory and writes them to the history in batches. Hand only appends,
 * under the hand-over lock its caller holds; the thread's loop, a direct call and the final stop
 * all end in CommitNow. That queues and takes the rows under the lock, writes with it released,
 * then locks again to settle the result.
 */
#include "tools/drvhost/store/store_writer.h"

#include <utility>

namespace drvhost {

StoreWriter::StoreWriter(HistoryStore& history, std::mutex& lock, Clock& clock, Settings settings)
    : history_(history),
      lock_(lock),
      clock_(clock),
      settings_(std::move(settings)),
      due_(clock.Now() + settings_.interval) {}

StoreWriter::~StoreWriter() {
    Stop();
}

void StoreWriter::Hand(std::uint32_t dataId, std::int64_t time, const unsigned char* data,
                       std::size_t length) {
    handed_.push_back(Row{dataId, time, std::vector<unsigned char>(data, data + length)});
}

void StoreWriter::Start() {
    thread_ = std::thread([this] { Run(); });
}

void StoreWriter::Stop() {
    if (stopped_) return;
    stopped_ = true;
    stop_ = true;
    // The join comes before the last commit, so the loop has ended when the remaining rows are
    // written.
    if (thread_.joinable()) thread_.join();
    CommitNow();
}

void StoreWriter::Run() {
    while (!stop_.load()) {
        clock_.SleepUntil(due_, stop_);
        if (stop_.load()) return;
        CommitIfDue();
    }
}

bool StoreWriter::CommitIfDue() {
    const Clock::TimePoint now = clock_.Now();
    if (now < due_) return false;
    // On the interval's own beat, so that commits are an interval apart; a
    // commit that took longer than one starts the beat again.
    due_ += settings_.interval;
    // With a 1 s interval and due_ at 10.0, a wake at 10.2 gives 11.0; a wake at 11.5 would leave
    // 11.0 in the past, so it gives 12.5.
    if (due_ <= now) due_ = now + settings_.interval;
    CommitNow();
    return true;
}

bool StoreWriter::CommitNow() {
    const std::lock_guard<std::mutex> committing(commitLock_);
    bool waiting = false;
    {
        const std::lock_guard<std::mutex> held(lock_);
        for (Row& row : handed_) history_.Queue(row.dataId, row.time, std::move(row.bytes));
        handed_.clear();
        waiting = history_.Take();
    }
    if (!waiting) return true;
    const bool committed = history_.Write(clock_.WallSeconds());
    std::string said;
    {
        const std::lock_guard<std::mutex> held(lock_);
        history_.Settle(committed);
        // Said once when records start to wait and once when they are stored.
        if (committed == held_) {
            // The two are equal only when the state changes: a failure with nothing held, or a
            // success after one. Repeated failures stay silent.
            held_ = !committed;
            said = committed ? "history stored again, with the records that waited"
                             : "history not stored yet: " + history_.LastError() +
                                   "; the record waits to be stored with the next one";
        }
    }
    if (committed) ++commits_;
    if (said.empty()) return committed;
    // lock_ is free here but commitLock_ is still held, so neither callback may call CommitNow.
    if (!committed && settings_.fault) settings_.fault(said);
    if (settings_.say) settings_.say(said);
    return committed;
}

}  // namespace drvhost
