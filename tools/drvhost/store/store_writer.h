#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/drvhost/line/clock.h"
#include "tools/drvhost/store/history_store.h"

namespace drvhost {

// The one writer of the history file. The polling threads hand over what a
// completed cycle made (its record here; its plot members, cycle number,
// alarm rows and outbox messages staged on the history's companions) under
// a short lock that covers no SQLite work. The writer's own thread commits
// everything handed over, of every device, in one transaction at most every
// commit interval on the clock, and what is left when it stops. The broker
// link sends only rows of the table, so nothing goes out before its commit.
class StoreWriter {
public:
    using Say = std::function<void(const std::string&)>;

    static constexpr double kDefaultCommitSeconds = 1;

    struct Settings {
        Clock::TimePoint::duration interval = std::chrono::seconds(1);
        // Hears that records wait for the file, and that they were stored again.
        Say say;
        // Hears the first of those too, as a fault; may be empty.
        Say fault;
    };

    // `lock` is the hand-over lock: the polling threads hold it while they
    // hand over and stage, the writer while it takes what was handed over
    // and while it settles a commit, never while SQLite works. The first
    // commit is due one interval after now.
    StoreWriter(HistoryStore& history, std::mutex& lock, Clock& clock, Settings settings);
    // Stops, with a last commit.
    ~StoreWriter();
    StoreWriter(const StoreWriter&) = delete;
    StoreWriter& operator=(const StoreWriter&) = delete;

    std::mutex& HandOverLock() { return lock_; }
    // With the hand-over lock held: a completed cycle's record.
    void Hand(std::uint32_t dataId, std::int64_t time, const unsigned char* data,
              std::size_t length);

    // The writer's thread, which commits when each interval has passed.
    void Start();
    // Ends the thread, then commits what is left; once.
    void Stop();

    // One step of the thread: commits when the interval has passed on the
    // clock; true when a commit was due.
    bool CommitIfDue();
    // Commits what was handed over, now; false when it failed (the records
    // wait, up to the history's bound). Any thread may call it without the
    // hand-over lock (a line before it writes to a device): commits run one
    // at a time.
    bool CommitNow();

    // With the hand-over lock held: records handed over or waiting for the
    // file, and those dropped while they waited.
    std::size_t Waiting() const { return handed_.size() + history_.Pending(); }
    std::uint64_t Dropped() const { return history_.Dropped(); }
    // Transactions committed since the start.
    std::uint64_t Commits() const { return commits_.load(); }

private:
    struct Row {
        std::uint32_t dataId;
        std::int64_t time;
        std::vector<unsigned char> bytes;
    };

    void Run();

    HistoryStore& history_;
    std::mutex& lock_;
    std::mutex commitLock_;  // one commit at a time; taken before lock_
    Clock& clock_;
    Settings settings_;
    std::vector<Row> handed_;  // under lock_
    bool held_ = false;        // records wait after a failed commit; under lock_
    Clock::TimePoint due_;
    std::atomic<std::uint64_t> commits_{0};
    std::atomic<bool> stop_{false};
    bool stopped_ = false;
    std::thread thread_;
};

}  // namespace drvhost
