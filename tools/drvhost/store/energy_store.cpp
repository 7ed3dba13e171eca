/*
 * Saves and restores energy totals, one row per counter and one per device. At construction both
 * tables are read into the stored map over a connection that is closed again; from then on totals
 * pass from staged to taken in Take, go to the tables in Write, and replace the stored ones in
 * Committed. Stored therefore answers with committed totals only, and what was taken but not
 * committed is written again by a later transaction unless newer totals have replaced it.
 */
#include "tools/drvhost/store/energy_store.h"

#include <sqlite3.h>

#include <cmath>
#include <stdexcept>

#include "tools/common/command_line.h"
#include "tools/drvhost/store/sqlite_statement.h"
#include "tools/drvhost/store/writable_database.h"

namespace drvhost {
namespace {

constexpr int kBusyTimeoutMs = 250;

// SQLite gives a null pointer for a NULL column, which must not reach the std::string constructor;
// it becomes an empty text. The text is copied here because SQLite's buffer lasts only until the
// next step.
std::string TextColumn(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// A counter only grows: what a damaged row holds instead of a count starts
// again from nothing.
double CountColumn(sqlite3_stmt* statement, int column) {
    const double value = sqlite3_column_double(statement, column);
    return std::isfinite(value) && value > 0 ? value : 0;
}

// Fills the totals in two passes, counters first and then the device rows, joined by the device's
// id in the map. Rows come ordered by position, so that push_back rebuilds each device's counters
// in the order Write numbered them.
void ReadCounters(sqlite3* db, std::map<std::uint32_t, EnergyTotals>& stored) {
    const Statement counters = Prepare(db,
                                       "SELECT data_id, power, feed, phase, reactive, imported,"
                                       " exported, last_power FROM energy_counter"
                                       " ORDER BY data_id, position");
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(counters.get())) == SQLITE_ROW) {
        sqlite3_stmt* row = counters.get();
        EnergyCounter counter;
        counter.power = TextColumn(row, 1);
        counter.feed = TextColumn(row, 2);
        counter.phase = TextColumn(row, 3);
        counter.reactive = sqlite3_column_int(row, 4) != 0;
        counter.imported = CountColumn(row, 5);
        counter.exported = CountColumn(row, 6);
        // NULL leaves the last power unset, which differs from a stored reading of 0.
        if (sqlite3_column_type(row, 7) != SQLITE_NULL) {
            counter.lastPower = sqlite3_column_double(row, 7);
        }
        stored[static_cast<std::uint32_t>(sqlite3_column_int64(row, 0))].counters.push_back(
            std::move(counter));
    }
    // The loop ends on an error as well as on the last row; without this check a failed read would
    // pass for a short table and counters would start again from nothing.
    if (step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    const Statement devices =
        Prepare(db, "SELECT data_id, sample_ms, skipped_seconds FROM energy_device");
    while ((step = sqlite3_step(devices.get())) == SQLITE_ROW) {
        sqlite3_stmt* row = devices.get();
        // A device that has no counter rows gets its entry here, with an empty counter list.
        EnergyTotals& totals = stored[static_cast<std::uint32_t>(sqlite3_column_int64(row, 0))];
        if (sqlite3_column_type(row, 1) != SQLITE_NULL) {
            totals.sampleMillis = sqlite3_column_int64(row, 1);
        }
        totals.skippedSeconds = CountColumn(row, 2);
    }
    if (step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
}

}  // namespace

EnergyStore::EnergyStore(const std::string& path) {
    sqlite3* db = OpenWritableDatabase(path, "energy counters in", kBusyTimeoutMs);
    try {
        RunSql(db,
               "PRAGMA journal_mode = WAL;"
               "CREATE TABLE IF NOT EXISTS energy_counter ("
               " data_id INTEGER NOT NULL,"
               " power TEXT NOT NULL,"
               " position INTEGER NOT NULL,"
               " feed TEXT NOT NULL,"
               " phase TEXT NOT NULL,"
               " reactive INTEGER NOT NULL,"
               " imported REAL NOT NULL,"
               " exported REAL NOT NULL,"
               " last_power REAL,"
               " PRIMARY KEY (data_id, power)) WITHOUT ROWID;"
               "CREATE TABLE IF NOT EXISTS energy_device ("
               " data_id INTEGER PRIMARY KEY,"
               " sample_ms INTEGER,"
               " skipped_seconds REAL NOT NULL)");
        ReadCounters(db, stored_);
    } catch (const std::runtime_error& error) {
        // Both statements of ReadCounters are gone by the time it returns or throws, so the
        // connection has none left open and can close.
        sqlite3_close(db);
        throw tools::UsageError("cannot use the energy counters in " + path + ": " + error.what());
    }
    sqlite3_close(db);
}

// Returns a copy, so a caller may go on adding to it without changing what counts as committed.
EnergyTotals EnergyStore::Stored(std::uint32_t dataId) const {
    const auto found = stored_.find(dataId);
    return found == stored_.end() ? EnergyTotals{} : found->second;
}

bool EnergyStore::Take() {
    // The newest totals replace a device's older ones whole, nothing is added up: each staged
    // value already holds the full count, so a cycle whose commit failed is still contained in the
    // next one.
    for (auto& [dataId, totals] : staged_) taken_[dataId] = std::move(totals);
    staged_.clear();
    return !taken_.empty();
}

void EnergyStore::Write(sqlite3* db, std::int64_t /*newestTime*/) {
    if (taken_.empty()) return;
    // Both statements belong to one connection and are dropped together when another is handed in,
    // then prepared again below.
    if (statementDb_ != db) {
        counter_.reset();
        device_.reset();
        statementDb_ = db;
    }
    sqlite3_stmt* counter =
        PreparedOnce(db, counter_,
                     "INSERT INTO energy_counter (data_id, power, position, feed, phase, reactive,"
                     " imported, exported, last_power) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"
                     " ON CONFLICT (data_id, power) DO UPDATE SET position = excluded.position,"
                     " feed = excluded.feed, phase = excluded.phase, reactive = excluded.reactive,"
                     " imported = excluded.imported, exported = excluded.exported,"
                     " last_power = excluded.last_power");
    sqlite3_stmt* device =
        PreparedOnce(db, device_,
                     "INSERT INTO energy_device (data_id, sample_ms, skipped_seconds)"
                     " VALUES (?, ?, ?) ON CONFLICT (data_id) DO UPDATE SET"
                     " sample_ms = excluded.sample_ms,"
                     " skipped_seconds = excluded.skipped_seconds");
    // The taken totals are only read here and stay in place until Committed, since the transaction
    // around this call may still roll back.
    for (const auto& [dataId, totals] : taken_) {
        int position = 0;
        for (const EnergyCounter& each : totals.counters) {
            sqlite3_bind_int64(counter, 1, dataId);
            BindText(counter, 2, each.power);
            // The place in the list is saved as 0, 1, 2 and so on. It is not part of the key, so a
            // counter that moves in the list updates its own row.
            sqlite3_bind_int(counter, 3, position++);
            BindText(counter, 4, each.feed);
            BindText(counter, 5, each.phase);
            sqlite3_bind_int(counter, 6, each.reactive ? 1 : 0);
            sqlite3_bind_double(counter, 7, each.imported);
            sqlite3_bind_double(counter, 8, each.exported);
            // Every parameter is bound for each counter, NULL included, so that a last power bound
            // for the counter before cannot carry over into this row.
            if (each.lastPower) {
                sqlite3_bind_double(counter, 9, *each.lastPower);
            } else {
                sqlite3_bind_null(counter, 9);
            }
            StepDone(db, counter);
        }
        sqlite3_bind_int64(device, 1, dataId);
        if (totals.sampleMillis) {
            sqlite3_bind_int64(device, 2, *totals.sampleMillis);
        } else {
            sqlite3_bind_null(device, 2);
        }
        sqlite3_bind_double(device, 3, totals.skippedSeconds);
        StepDone(db, device);
    }
}

void EnergyStore::Committed() {
    // Moving the totals out is fine because the taken map is emptied right after.
    for (auto& [dataId, totals] : taken_) stored_[dataId] = std::move(totals);
    taken_.clear();
}

}  // namespace drvhost
