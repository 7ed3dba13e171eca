/*
 * Keeps alarm changes in a SQLite table and deletes rows older than a set age. Entries move from a
 * staged list to a taken list, are inserted through a connection the caller passes in, and are
 * forgotten only once the caller reports the commit. If that report does not come, the taken
 * entries stay and the next write inserts them again.
 */
#include "tools/drvhost/store/alarm_log.h"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "tools/common/command_line.h"
#include "tools/drvhost/store/sqlite_statement.h"
#include "tools/drvhost/store/writable_database.h"

namespace drvhost {
namespace {

constexpr int kBusyTimeoutMs = 250;
// Old rows are looked for at most once a minute when no change comes.
constexpr std::int64_t kTrimEverySeconds = 60;

}  // namespace

AlarmLog::AlarmLog(const std::string& path, std::int64_t keepSeconds, Clock* clock)
    : keepSeconds_(keepSeconds) {
    sqlite3* db = OpenWritableDatabase(path, "alarm log in", kBusyTimeoutMs);
    try {
        // WAL mode is stored in the database file, so it outlives this short-lived setup
        // connection.
        RunSql(db,
               "PRAGMA journal_mode = WAL;"
               "CREATE TABLE IF NOT EXISTS alarm_log ("
               " id INTEGER PRIMARY KEY AUTOINCREMENT,"
               " data_id INTEGER NOT NULL,"
               " time INTEGER NOT NULL,"
               " raised INTEGER NOT NULL,"
               " level INTEGER NOT NULL,"
               " a TEXT NOT NULL, b TEXT NOT NULL, c TEXT NOT NULL, d TEXT NOT NULL,"
               " seq INTEGER NOT NULL);"
               "CREATE INDEX IF NOT EXISTS alarm_log_by_time ON alarm_log (time);"
               "CREATE INDEX IF NOT EXISTS alarm_log_by_data_id ON alarm_log (data_id, id)");
        if (keepSeconds_ > 0) {
            trim_.emplace(clock, keepSeconds_,
                          OptionalNumber(db, "SELECT max(time) FROM alarm_log"));
        }
    } catch (const std::runtime_error& error) {
        // A throwing constructor gets no destructor call, so the connection is closed here first.
        sqlite3_close(db);
        throw tools::UsageError("cannot use alarm log in " + path + ": " + error.what());
    }
    sqlite3_close(db);
}

// Appends behind entries left from an uncommitted write, so order holds and true can mean only old
// ones remain.
bool AlarmLog::Take() {
    taken_.insert(taken_.end(), std::make_move_iterator(staged_.begin()),
                  std::make_move_iterator(staged_.end()));
    staged_.clear();
    return !taken_.empty();
}

void AlarmLog::Write(sqlite3* db, std::int64_t newestTime) {
    trimming_ = 0;
    UseConnection(db);
    if (!taken_.empty()) {
        sqlite3_stmt* insert =
            PreparedOnce(db, insert_,
                         "INSERT INTO alarm_log (data_id, time, raised, level, a, b, c,"
                         " d, seq) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (const AlarmEntry& entry : taken_) {
            sqlite3_bind_int64(insert, 1, entry.dataId);
            sqlite3_bind_int64(insert, 2, entry.time);
            sqlite3_bind_int(insert, 3, entry.raised ? 1 : 0);
            sqlite3_bind_int(insert, 4, entry.level);
            BindText(insert, 5, entry.a);
            BindText(insert, 6, entry.b);
            BindText(insert, 7, entry.c);
            BindText(insert, 8, entry.d);
            sqlite3_bind_int(insert, 9, entry.seq);
            StepDone(db, insert);
        }
    }
    if (keepSeconds_ <= 0) return;
    // With no entries and the last trim at 1000, a newest time of 1059 returns here and 1060 goes
    // on.
    if (taken_.empty() && newestTime - trimmedAt_ < kTrimEverySeconds) return;
    // trim_ is filled only when keepSeconds_ is positive, which the return above ensures.
    const std::optional<std::int64_t> trimAt = trim_->At(newestTime);
    if (!trimAt) return;
    sqlite3_stmt* expire = PreparedOnce(db, expire_, "DELETE FROM alarm_log WHERE time < ?");
    // The bound is exclusive: trimming at 10000 with 3600 kept deletes times below 6400 and leaves
    // 6400.
    sqlite3_bind_int64(expire, 1, *trimAt - keepSeconds_);
    StepDone(db, expire);
    // Only noted here; Committed() makes it count, so a rolled-back delete does not put off the
    // next trim.
    trimming_ = newestTime;
}

// Prepared statements belong to one connection, so a different one drops all three.
void AlarmLog::UseConnection(sqlite3* db) {
    if (statementsDb_ == db) return;
    insert_.reset();
    expire_.reset();
    trimBefore_.reset();
    statementsDb_ = db;
}

void AlarmLog::TrimBefore(sqlite3* db, std::int64_t time) {
    UseConnection(db);
    sqlite3_stmt* trim = PreparedOnce(db, trimBefore_, "DELETE FROM alarm_log WHERE time < ?");
    sqlite3_bind_int64(trim, 1, time);
    StepDone(db, trim);
}

void AlarmLog::Committed() {
    taken_.clear();
    if (trimming_ != 0) trimmedAt_ = trimming_;
    trimming_ = 0;
}

// Reaches only taken entries, not staged ones; an entry at exactly `time` goes too.
std::size_t AlarmLog::DropWith(std::uint32_t dataId, std::int64_t time) {
    const auto first = std::remove_if(taken_.begin(), taken_.end(), [&](const AlarmEntry& entry) {
        return entry.dataId == dataId && entry.time <= time;
    });
    const auto dropped = static_cast<std::size_t>(taken_.end() - first);
    taken_.erase(first, taken_.end());
    return dropped;
}

}  // namespace drvhost
