#include "tools/drvhost/history_store.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>

#include "tools/common/command_line.h"

namespace drvhost {
namespace {

struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

Statement Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
    return Statement(statement);
}

}  // namespace

HistoryStore::HistoryStore(const std::string& path) : path_(path) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        const std::string reason = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw tools::UsageError("cannot open history " + path + ": " + reason);
    }
    sqlite3_busy_timeout(db_, 2000);
    try {
        Execute(
            "CREATE TABLE IF NOT EXISTS history ("
            " id INTEGER PRIMARY KEY AUTOINCREMENT,"
            " data_id INTEGER NOT NULL,"
            " time INTEGER NOT NULL,"
            " record BLOB NOT NULL)");
        Execute("CREATE INDEX IF NOT EXISTS history_by_data_id ON history (data_id, id)");
    } catch (const std::runtime_error& error) {
        sqlite3_close(db_);
        throw tools::UsageError("cannot use history " + path + ": " + error.what());
    }
}

HistoryStore::~HistoryStore() {
    sqlite3_close(db_);
}

void HistoryStore::Execute(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message != nullptr ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        throw std::runtime_error(text);
    }
}

void HistoryStore::Save(std::uint32_t dataId, std::int64_t time, const unsigned char* data,
                        std::size_t length) {
    Execute("BEGIN IMMEDIATE");
    try {
        Statement insert =
            Prepare(db_, "INSERT INTO history (data_id, time, record) VALUES (?, ?, ?)");
        sqlite3_bind_int64(insert.get(), 1, dataId);
        sqlite3_bind_int64(insert.get(), 2, time);
        sqlite3_bind_blob(insert.get(), 3, data, static_cast<int>(length), SQLITE_TRANSIENT);
        if (sqlite3_step(insert.get()) != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(db_));
        Execute("COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

std::optional<HistoryStore::Record> HistoryStore::Newest(std::uint32_t dataId) {
    Statement select =
        Prepare(db_, "SELECT time, record FROM history WHERE data_id = ? ORDER BY id DESC LIMIT 1");
    sqlite3_bind_int64(select.get(), 1, dataId);
    const int step = sqlite3_step(select.get());
    if (step == SQLITE_DONE) return std::nullopt;
    if (step != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db_));
    Record record;
    record.time = sqlite3_column_int64(select.get(), 0);
    const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(select.get(), 1));
    const int size = sqlite3_column_bytes(select.get(), 1);
    if (blob != nullptr && size > 0) record.bytes.assign(blob, blob + size);
    return record;
}

}  // namespace drvhost
