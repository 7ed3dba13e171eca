#pragma once

#include <cstdint>

#include "tools/drvhost/line/clock.h"

struct sqlite3;

namespace drvhost {

// Keeps a connection's write-ahead log below a bound in bytes. It takes over
// SQLite's own checkpoints on that connection, so that a checkpoint runs
// once, right after a commit, on the writing thread: a passive one once the
// log holds half the bound, which copies what no reader still needs and
// lets the next commit start the log again; the file is cut back to half
// the bound when it starts again. When a reader held an old snapshot long
// enough for the log to pass the bound, a truncating checkpoint, which
// waits up to the busy timeout for readers to leave, empties it; tried at
// most once a retry period, so that a reader that stays costs the writer
// one wait each period, not one each commit.
class WalBound {
public:
    static constexpr std::int64_t kDefaultBytes = std::int64_t{4} << 20;
    static constexpr int kRetrySeconds = 60;

    // `clock` null: the system's.
    WalBound(sqlite3* db, std::int64_t bytes, Clock* clock);
    ~WalBound();
    WalBound(const WalBound&) = delete;
    WalBound& operator=(const WalBound&) = delete;

    // After each commit on the connection.
    void AfterCommit();

    // Checkpoints run since the start, passive and truncating.
    std::uint64_t Passive() const { return passive_; }
    std::uint64_t Truncating() const { return truncating_; }

private:
    static int Committed(void* self, sqlite3* db, const char* name, int frames);

    sqlite3* db_;
    std::int64_t bytes_;
    std::int64_t frameBytes_ = 0;
    int frames_ = 0;  // in the log after the last commit
    SystemClock system_;
    Clock& clock_;
    bool triedTruncate_ = false;
    Clock::TimePoint lastTruncate_{};
    std::uint64_t passive_ = 0;
    std::uint64_t truncating_ = 0;
};

}  // namespace drvhost
