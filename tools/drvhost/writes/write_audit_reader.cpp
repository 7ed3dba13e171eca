/*
 * Reads rows of table write_audit back from the history file as AuditRow values. Recent and Find
 * each take the lock, add their own filter to the shared SELECT in kColumns, bind the parameters
 * and let Rows step through the result. RowOf turns each result row into a struct by column
 * position, so the column list and RowOf have to change together.
 */
#include "tools/drvhost/writes/write_audit_reader.h"

#include <sqlite3.h>

#include <charconv>
#include <stdexcept>

#include "tools/common/command_line.h"
#include "tools/drvhost/store/sqlite_statement.h"

namespace drvhost {
namespace {

// How long SQLite waits for a locked file before a step gives up with a busy error, which Rows
// then throws.
constexpr int kBusyTimeoutMs = 250;

// A NULL column reads as an empty string. The length comes from SQLite, so a zero byte inside the
// text does not cut it short.
std::string Text(sqlite3_stmt* statement, int column) {
    const auto* text = sqlite3_column_text(statement, column);
    return text != nullptr
               ? std::string(reinterpret_cast<const char*>(text),
                             static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
               : std::string();
}

// Splits the comma-separated words: "17,4245" gives 17 from places 0 to 2, then starts at 3 and
// gives 4245. An empty text gives no words.
std::vector<std::uint16_t> Values(const std::string& text) {
    std::vector<std::uint16_t> values;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        std::uint16_t value = 0;
        std::from_chars(text.data() + start, text.data() + end, value);
        values.push_back(value);
        start = end + 1;
    }
    return values;
}

AuditRow RowOf(sqlite3_stmt* statement) {
    AuditRow row;
    row.timeMs = sqlite3_column_int64(statement, 0);
    row.id = Text(statement, 1);
    row.channel = Text(statement, 2);
    row.user = Text(statement, 3);
    row.device = Text(statement, 4);
    row.reg = sqlite3_column_int(statement, 5);
    row.values = Values(Text(statement, 6));
    row.outcome = Text(statement, 7);
    row.reason = Text(statement, 8);
    return row;
}

std::vector<AuditRow> Rows(sqlite3* db, sqlite3_stmt* statement) {
    std::vector<AuditRow> rows;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) rows.push_back(RowOf(statement));
    // Anything but SQLITE_DONE means the rows are incomplete, so they are dropped and the error is
    // thrown.
    if (step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    return rows;
}

constexpr const char* kColumns =
    "SELECT time_ms, request_id, channel, user, device, register, word_values, outcome, reason"
    " FROM write_audit ";

}  // namespace

WriteAuditReader::WriteAuditReader(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        const std::string reason = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
        // SQLite may hand out a connection even when opening fails. The destructor does not run
        // after a throw here, so it is closed now, once its message has been copied.
        sqlite3_close(db_);
        throw tools::UsageError("cannot read write audit in " + path + ": " + reason);
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
}

WriteAuditReader::~WriteAuditReader() {
    sqlite3_close(db_);
}

std::vector<AuditRow> WriteAuditReader::Recent(std::size_t limit,
                                               std::optional<std::uint32_t> dataId) {
    const std::lock_guard<std::mutex> held(lock_);
    const std::string sql =
        std::string(kColumns) +
        (dataId ? "WHERE data_id = ? ORDER BY key DESC LIMIT ?" : "ORDER BY key DESC LIMIT ?");
    const Statement select = Prepare(db_, sql.c_str());
    // The limit is parameter 2 when a device is given and parameter 1 otherwise.
    int next = 1;
    if (dataId) sqlite3_bind_int64(select.get(), next++, *dataId);
    sqlite3_bind_int64(select.get(), next, static_cast<sqlite3_int64>(limit));
    return Rows(db_, select.get());
}

std::optional<AuditRow> WriteAuditReader::Find(const std::string& id) {
    const std::lock_guard<std::mutex> held(lock_);
    const std::string sql =
        std::string(kColumns) + "WHERE request_id = ? ORDER BY key DESC LIMIT 1";
    const Statement select = Prepare(db_, sql.c_str());
    // SQLITE_STATIC makes SQLite use the bytes of `id` without a copy; `id` outlives the
    // statement.
    sqlite3_bind_text(select.get(), 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
    std::vector<AuditRow> rows = Rows(db_, select.get());
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

}  // namespace drvhost
