/*
 * Gives a test its own SQLite handle on a database file, held from construction to destruction, to
 * run SQL and read rows back.
 */
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

// Another process's connection to the history file.
class OtherConnection {
public:
    explicit OtherConnection(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
    ~OtherConnection() { sqlite3_close(db_); }
    OtherConnection(const OtherConnection&) = delete;
    OtherConnection& operator=(const OtherConnection&) = delete;
    // False for any SQLite error, a locked database included; rows the statement yields are
    // dropped, since no callback is passed.
    bool Run(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == 0; }
    // The times of the rows of data id 7, oldest first.
    std::vector<std::int64_t> Times() {
        std::vector<std::int64_t> times;
        sqlite3_stmt* select = nullptr;
        // The order is that of id, not of time, so a clock set back shows as a smaller time after
        // a larger one.
        sqlite3_prepare_v2(db_, "SELECT time FROM history WHERE data_id = 7 ORDER BY id", -1,
                           &select, nullptr);
        while (sqlite3_step(select) == SQLITE_ROW) times.push_back(sqlite3_column_int64(select, 0));
        sqlite3_finalize(select);
        return times;
    }

private:
    sqlite3* db_ = nullptr;
};

}  // namespace e2e
