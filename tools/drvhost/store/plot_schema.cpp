/*
 * Creates the plot tables and the index over raw rows in one batch of statements. Each is skipped
 * when its table or index exists, so this can run at every start, but it does not change the
 * columns of a table already there.
 */
#include "tools/drvhost/store/plot_schema.h"

#include "tools/drvhost/store/sqlite_statement.h"

namespace drvhost {

void CreatePlotTables(sqlite3* db) {
    // AUTOINCREMENT keeps SQLite from reusing ids of deleted raw rows. The cursor in plot_device
    // depends on it: once old rows are trimmed, a new row must still get an id above
    // closed_raw_id.
    RunSql(db,
           "CREATE TABLE IF NOT EXISTS plot_member ("
           " id INTEGER PRIMARY KEY AUTOINCREMENT,"
           " data_id INTEGER NOT NULL,"
           " name TEXT NOT NULL,"
           " UNIQUE (data_id, name));"
           "CREATE TABLE IF NOT EXISTS plot_raw ("
           " id INTEGER PRIMARY KEY AUTOINCREMENT,"
           " data_id INTEGER NOT NULL,"
           " time INTEGER NOT NULL,"
           " vals BLOB NOT NULL);"
           "CREATE INDEX IF NOT EXISTS plot_raw_by_time ON plot_raw (data_id, time);"
           // Keyed by member and start: a series is one range of the key.
           "CREATE TABLE IF NOT EXISTS plot_minute ("
           " member_id INTEGER NOT NULL,"
           " start INTEGER NOT NULL,"
           " low REAL NOT NULL, high REAL NOT NULL, total REAL NOT NULL,"
           " count INTEGER NOT NULL,"
           " PRIMARY KEY (member_id, start)) WITHOUT ROWID;"
           "CREATE TABLE IF NOT EXISTS plot_hour ("
           " member_id INTEGER NOT NULL,"
           " start INTEGER NOT NULL,"
           " low REAL NOT NULL, high REAL NOT NULL, total REAL NOT NULL,"
           " count INTEGER NOT NULL,"
           " PRIMARY KEY (member_id, start)) WITHOUT ROWID;"
           "CREATE TABLE IF NOT EXISTS plot_device ("
           " data_id INTEGER PRIMARY KEY,"
           " closed_raw_id INTEGER NOT NULL)");
}

}  // namespace drvhost
