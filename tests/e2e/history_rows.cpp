/*
 * Counts the history table's rows over a connection opened for the one call, after running the
 * caller's SQL if there is some.
 */
#include "history_rows.h"

#include <sqlite3.h>

namespace e2e {

long long HistoryRows(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    const int flags = sql == nullptr ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (sql != nullptr) sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    long long rows = -1;
    sqlite3_stmt* count = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM history", -1, &count, nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW) {
        rows = sqlite3_column_int64(count, 0);
    }
    // A failed prepare leaves the statement null, which finalize accepts; an open statement would
    // make sqlite3_close refuse.
    sqlite3_finalize(count);
    sqlite3_close(db);
    return rows;
}

}  // namespace e2e
