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
        // A record is saved every cycle. With a write-ahead log and no sync
        // at each commit, a commit is one append to the log instead of
        // several writes and syncs that took milliseconds: every committed
        // record survives the host being stopped, killed or crashing; only a
        // crash of the system itself may lose those since the log was last
        // synced, at a checkpoint.
        Execute("PRAGMA journal_mode = WAL");
        Execute("PRAGMA synchronous = NORMAL");
        insert_ =
            Prepare(db_, "INSERT INTO history (data_id, time, record) VALUES (?, ?, ?)").release();
    } catch (const std::runtime_error& error) {
        sqlite3_close(db_);
        throw tools::UsageError("cannot use history " + path + ": " + error.what());
    }
}

HistoryStore::~HistoryStore() {
    sqlite3_finalize(insert_);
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
    // One statement outside any transaction of ours: SQLite commits it on its
    // own, so every record is whole or absent.
    sqlite3_reset(insert_);
    sqlite3_bind_int64(insert_, 1, dataId);
    sqlite3_bind_int64(insert_, 2, time);
    sqlite3_bind_blob(insert_, 3, data, static_cast<int>(length), SQLITE_STATIC);
    const int step = sqlite3_step(insert_);
    sqlite3_clear_bindings(insert_);
    if (step != SQLITE_DONE) {
        const std::string reason = sqlite3_errmsg(db_);
        sqlite3_reset(insert_);
        throw std::runtime_error(reason);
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
