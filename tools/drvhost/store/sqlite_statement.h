#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace drvhost {

struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// A prepared statement, finalised when it goes.
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Prepares `sql` on `db`; throws with SQLite's reason when it cannot.
inline Statement Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
    return Statement(statement);
}

// The statement in `slot`, prepared on `db` at its first use and kept for
// the connection's life; throws with SQLite's reason when it cannot.
inline sqlite3_stmt* PreparedOnce(sqlite3* db, Statement& slot, const char* sql) {
    if (!slot) slot = Prepare(db, sql);
    return slot.get();
}

// Binds `text` to parameter `index`; the text must stay until the statement
// has run.
inline void BindText(sqlite3_stmt* statement, int index, const std::string& text) {
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

// Runs `sql` (one or more statements without results); throws with SQLite's
// reason when it fails.
inline void RunSql(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message != nullptr ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        throw std::runtime_error(text);
    }
}

// The one integer `sql` gives; none when it is NULL (max() of an empty
// table). Throws with SQLite's reason when it fails.
inline std::optional<std::int64_t> OptionalNumber(sqlite3* db, const char* sql) {
    const Statement select = Prepare(db, sql);
    if (sqlite3_step(select.get()) != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
    if (sqlite3_column_type(select.get(), 0) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(select.get(), 0);
}

// Steps a statement that returns no rows to its end and resets it for the
// next bindings; throws with SQLite's reason when it fails.
inline void StepDone(sqlite3* db, sqlite3_stmt* statement) {
    const int step = sqlite3_step(statement);
    sqlite3_reset(statement);
    if (step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
}

}  // namespace drvhost
