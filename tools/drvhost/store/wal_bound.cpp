#include "tools/drvhost/store/wal_bound.h"

#include <sqlite3.h>

#include <chrono>
#include <string>

namespace drvhost {

WalBound::WalBound(sqlite3* db, std::int64_t bytes, Clock* clock)
    : db_(db), bytes_(bytes), clock_(clock != nullptr ? *clock : system_) {
    // The hook replaces SQLite's own checkpoints on this connection.
    sqlite3_wal_hook(db_, &WalBound::Committed, this);
    const std::string limit = "PRAGMA journal_size_limit = " + std::to_string(bytes_ / 2);
    sqlite3_exec(db_, limit.c_str(), nullptr, nullptr, nullptr);
    sqlite3_stmt* statement = nullptr;
    int pageSize = 4096;
    if (sqlite3_prepare_v2(db_, "PRAGMA page_size", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        pageSize = sqlite3_column_int(statement, 0);
    }
    sqlite3_finalize(statement);
    // A frame is a page and its 24-byte header.
    frameBytes_ = pageSize + 24;
}

WalBound::~WalBound() {
    sqlite3_wal_hook(db_, nullptr, nullptr);
}

int WalBound::Committed(void* self, sqlite3* /*db*/, const char* /*name*/, int frames) {
    static_cast<WalBound*>(self)->frames_ = frames;
    return SQLITE_OK;
}

void WalBound::AfterCommit() {
    if (frames_ * frameBytes_ < bytes_ / 2) return;
    int logFrames = 0;
    if (sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames, nullptr) ==
        SQLITE_OK) {
        ++passive_;
    }
    // Below the bound the next commit starts the log again once the readers
    // have left it; past it, a reader kept it from starting again.
    if (logFrames * frameBytes_ <= bytes_) return;
    const Clock::TimePoint now = clock_.Now();
    if (triedTruncate_ && now - lastTruncate_ < std::chrono::seconds(kRetrySeconds)) return;
    triedTruncate_ = true;
    lastTruncate_ = now;
    if (sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) ==
        SQLITE_OK) {
        ++truncating_;
        frames_ = 0;
    }
}

}  // namespace drvhost
