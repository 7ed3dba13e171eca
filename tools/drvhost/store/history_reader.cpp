/*
 * Answers queries on the history file over one read-only connection, opened in the constructor and
 * closed in the destructor. Members and RecentAlarms hold lock_ from preparing the statement to
 * reading the last row, so threads sharing the object take turns. Both copy the rows into plain
 * values, and throw std::runtime_error instead of returning a partial list when stepping ends in
 * anything but SQLITE_DONE.
 */
#include "tools/drvhost/store/history_reader.h"

#include <sqlite3.h>

#include <stdexcept>

#include "tools/common/command_line.h"
#include "tools/drvhost/store/sqlite_statement.h"

namespace drvhost {
namespace {

constexpr int kBusyTimeoutMs = 250;

std::string TextAt(sqlite3_stmt* statement, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    // Copied because SQLite's pointer is good only until the next step; a NULL column becomes an
    // empty string.
    return text != nullptr ? std::string(text) : std::string();
}

}  // namespace

HistoryReader::HistoryReader(const std::string& path) {
    // Opened without the create flag: a missing file is an error here, not a new empty database.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        const std::string reason = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
        // The destructor does not run when the constructor throws, so the handle is closed here.
        sqlite3_close(db_);
        throw tools::UsageError("cannot read history " + path + ": " + reason);
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
}

HistoryReader::~HistoryReader() {
    sqlite3_close(db_);
}

std::vector<std::string> HistoryReader::Members(std::uint32_t dataId) {
    const std::lock_guard<std::mutex> held(lock_);
    // Declared after the lock, so the statement is finalised before the lock is released.
    Statement select = Prepare(db_, "SELECT name FROM plot_member WHERE data_id = ? ORDER BY name");
    sqlite3_bind_int64(select.get(), 1, dataId);
    std::vector<std::string> names;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(select.get())) == SQLITE_ROW)
        names.push_back(TextAt(select.get(), 0));
    if (step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    return names;
}

std::vector<AlarmRow> HistoryReader::RecentAlarms(std::size_t limit,
                                                  std::optional<std::uint32_t> dataId) {
    const std::lock_guard<std::mutex> held(lock_);
    Statement select = Prepare(db_,
                               "SELECT id, data_id, time, raised, level, a, b, c, d, seq"
                               " FROM alarm_log WHERE ?1 IS NULL OR data_id = ?1"
                               " ORDER BY id DESC LIMIT ?2");
    // Left unbound, ?1 is NULL and the WHERE clause lets every device through.
    if (dataId) sqlite3_bind_int64(select.get(), 1, *dataId);
    sqlite3_bind_int64(select.get(), 2, static_cast<sqlite3_int64>(limit));
    std::vector<AlarmRow> rows;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
        sqlite3_stmt* row = select.get();
        AlarmRow alarm;
        alarm.id = sqlite3_column_int64(row, 0);
        alarm.dataId = static_cast<std::uint32_t>(sqlite3_column_int64(row, 1));
        alarm.time = sqlite3_column_int64(row, 2);
        alarm.raised = sqlite3_column_int(row, 3) != 0;
        alarm.level = sqlite3_column_int(row, 4);
        alarm.a = TextAt(row, 5);
        alarm.b = TextAt(row, 6);
        alarm.c = TextAt(row, 7);
        alarm.d = TextAt(row, 8);
        alarm.seq = sqlite3_column_int(row, 9);
        rows.push_back(std::move(alarm));
    }
    if (step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    return rows;
}

}  // namespace drvhost
