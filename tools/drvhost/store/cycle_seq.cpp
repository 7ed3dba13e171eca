/*
 * Carries each device's last cycle number through three maps: staged by the polling threads, taken
 * for the writer's transaction, and stored once that transaction has committed. Numbers whose
 * transaction did not commit stay taken, and the next Take puts newer ones over them. The
 * constructor fills the stored map over a connection of its own, which it closes before returning,
 * while Write works on the connection it is handed.
 */
#include "tools/drvhost/store/cycle_seq.h"

#include <sqlite3.h>

#include <stdexcept>

#include "tools/common/command_line.h"
#include "tools/drvhost/store/sqlite_statement.h"
#include "tools/drvhost/store/writable_database.h"

namespace drvhost {
namespace {

constexpr int kBusyTimeoutMs = 250;

}  // namespace

CycleSeq::CycleSeq(const std::string& path) {
    sqlite3* db = OpenWritableDatabase(path, "cycle numbers in", kBusyTimeoutMs);
    try {
        RunSql(db,
               "PRAGMA journal_mode = WAL;"
               "CREATE TABLE IF NOT EXISTS cycle_seq ("
               " data_id INTEGER PRIMARY KEY,"
               " seq INTEGER NOT NULL)");
        const Statement select = Prepare(db, "SELECT data_id, seq FROM cycle_seq");
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
            const sqlite3_int64 seq = sqlite3_column_int64(select.get(), 1);
            // A negative number reads as 0, the same answer Last gives for a device with no row.
            stored_[static_cast<std::uint32_t>(sqlite3_column_int64(select.get(), 0))] =
                seq > 0 ? static_cast<std::uint64_t>(seq) : 0;
        }
        if (step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    } catch (const std::runtime_error& error) {
        // The select's scope ends with the try block, before either close, because sqlite3_close
        // refuses a connection that still has prepared statements.
        sqlite3_close(db);
        throw tools::UsageError("cannot use the cycle numbers in " + path + ": " + error.what());
    }
    sqlite3_close(db);
}

std::uint64_t CycleSeq::Last(std::uint32_t dataId) const {
    const auto found = stored_.find(dataId);
    return found == stored_.end() ? 0 : found->second;
}

bool CycleSeq::Take() {
    // With 7 left over from a failed commit and 8 staged since, only 8 is written. A leftover
    // alone still makes this return true.
    for (const auto& [dataId, seq] : staged_) taken_[dataId] = seq;
    staged_.clear();
    return !taken_.empty();
}

void CycleSeq::Write(sqlite3* db, std::int64_t /*newestTime*/) {
    if (taken_.empty()) return;
    // A prepared statement belongs to its connection, so a change of connection drops it.
    if (statementDb_ != db) {
        upsert_.reset();
        statementDb_ = db;
    }
    sqlite3_stmt* upsert = PreparedOnce(db, upsert_,
                                        "INSERT INTO cycle_seq (data_id, seq) VALUES (?, ?)"
                                        " ON CONFLICT (data_id) DO UPDATE SET seq = excluded.seq");
    for (const auto& [dataId, seq] : taken_) {
        sqlite3_bind_int64(upsert, 1, dataId);
        sqlite3_bind_int64(upsert, 2, static_cast<sqlite3_int64>(seq));
        StepDone(db, upsert);
    }
}

void CycleSeq::Committed() {
    for (const auto& [dataId, seq] : taken_) stored_[dataId] = seq;
    taken_.clear();
}

}  // namespace drvhost
