/*
 * Keeps the audit of write requests in an SQLite table, written in batches over a connection the
 * caller passes in. The constructor prepares the table over a short-lived connection of its own.
 * After that Stage collects rows, Take moves them into the batch, Write stores the batch and
 * Committed drops it. A batch whose commit failed stays in place, and the next Write stores it
 * again. Nothing here takes a lock or opens a transaction.
 */
#include "tools/drvhost/writes/write_audit.h"

#include <sqlite3.h>

#include <stdexcept>

#include "tools/common/command_line.h"
#include "tools/drvhost/store/sqlite_statement.h"
#include "tools/drvhost/store/writable_database.h"

namespace drvhost {
namespace {

constexpr int kBusyTimeoutMs = 250;
// Old rows are looked for at most once a minute.
constexpr std::int64_t kTrimEverySeconds = 60;

}  // namespace

// Joins the values with commas: 1, 20 and 300 give "1,20,300", no values an empty text.
std::string AuditValuesText(const std::vector<std::uint16_t>& values) {
    std::string text;
    for (const std::uint16_t value : values) {
        if (!text.empty()) text += ',';
        text += std::to_string(value);
    }
    return text;
}

WriteAudit::WriteAudit(const std::string& path, std::int64_t keepSeconds)
    : keepSeconds_(keepSeconds) {
    sqlite3* db = OpenWritableDatabase(path, "write audit in", kBusyTimeoutMs);
    try {
        RunSql(db,
               "PRAGMA journal_mode = WAL;"
               "CREATE TABLE IF NOT EXISTS write_audit ("
               " key INTEGER PRIMARY KEY,"
               " time_ms INTEGER NOT NULL,"
               " request_id TEXT NOT NULL,"
               " channel TEXT NOT NULL,"
               " user TEXT NOT NULL,"
               " data_id INTEGER NOT NULL,"
               " device TEXT NOT NULL,"
               " register INTEGER NOT NULL,"
               " word_values TEXT NOT NULL,"
               " outcome TEXT NOT NULL,"
               " reason TEXT NOT NULL);"
               "CREATE INDEX IF NOT EXISTS write_audit_by_id ON write_audit (request_id);"
               "CREATE INDEX IF NOT EXISTS write_audit_by_data_id ON write_audit (data_id, key)");
        // A pending row's frame may have gone out: what the slave did is not known.
        RunSql(db,
               "UPDATE write_audit SET outcome = 'unknown',"
               " reason = 'drvhost stopped before the device answered'"
               " WHERE outcome = 'pending'");
        // Has to follow the UPDATE directly, as sqlite3_changes counts the rows of the latest
        // change on the connection.
        markedUnknown_ = sqlite3_changes(db);
        // max(key) is null for an empty table, hence the 0. New keys must go on above this number,
        // since Write replaces a row that has the same key.
        lastKey_ = OptionalNumber(db, "SELECT max(key) FROM write_audit").value_or(0);
    } catch (const std::runtime_error& error) {
        sqlite3_close(db);
        throw tools::UsageError("cannot use write audit in " + path + ": " + error.what());
    }
    sqlite3_close(db);
}

void WriteAudit::Stage(std::int64_t key, std::uint32_t dataId, AuditRow row) {
    // Staging a key again replaces its entry, so a request that settles before the next Take is
    // written once, with its latest outcome.
    staged_[key] = Entry{dataId, std::move(row)};
}

bool WriteAudit::Take() {
    // Entries left from an uncommitted batch stay, unless a newer one of the same key replaces
    // them.
    for (auto& [key, entry] : staged_) taken_[key] = std::move(entry);
    staged_.clear();
    // True also when only such leftovers are there to write.
    return !taken_.empty();
}

void WriteAudit::Write(sqlite3* db, std::int64_t newestTime) {
    // A prepared statement belongs to the connection it was made on, so another connection needs
    // new ones.
    if (statementsDb_ != db) {
        insert_.reset();
        expire_.reset();
        statementsDb_ = db;
    }
    // The audit goes back as far as the history: a flood of refused requests
    // cannot fill the disk.
    if (keepSeconds_ > 0 && newestTime - trimmedAt_ >= kTrimEverySeconds) {
        sqlite3_stmt* expire =
            PreparedOnce(db, expire_, "DELETE FROM write_audit WHERE time_ms < ?");
        // Times here are in seconds but the column is in milliseconds: newest 1000000 and keep
        // 86400 delete rows before 913600000.
        sqlite3_bind_int64(expire, 1, (newestTime - keepSeconds_) * 1000);
        StepDone(db, expire);
        trimmedAt_ = newestTime;
    }
    // Comes after the trimming, so old rows go even when there is nothing new to write.
    if (taken_.empty()) return;
    // Replacing lets a row first stored as pending take its final outcome under the same key, and
    // makes writing a batch twice harmless.
    sqlite3_stmt* insert = PreparedOnce(
        db, insert_,
        "INSERT OR REPLACE INTO write_audit (key, time_ms, request_id, channel, user, data_id,"
        " device, register, word_values, outcome, reason) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "?)");
    for (const auto& [key, entry] : taken_) {
        const AuditRow& row = entry.row;
        sqlite3_bind_int64(insert, 1, key);
        sqlite3_bind_int64(insert, 2, row.timeMs);
        BindText(insert, 3, row.id);
        BindText(insert, 4, row.channel);
        BindText(insert, 5, row.user);
        sqlite3_bind_int64(insert, 6, entry.dataId);
        BindText(insert, 7, row.device);
        sqlite3_bind_int(insert, 8, row.reg);
        // Kept in a variable so that the text is still there when the statement runs.
        const std::string values = AuditValuesText(row.values);
        BindText(insert, 9, values);
        BindText(insert, 10, row.outcome);
        BindText(insert, 11, row.reason);
        StepDone(db, insert);
    }
}

// Only for after the transaction is committed: called earlier, a rollback would lose the rows.
// Rows staged since Take are not touched.
void WriteAudit::Committed() {
    taken_.clear();
}

}  // namespace drvhost
