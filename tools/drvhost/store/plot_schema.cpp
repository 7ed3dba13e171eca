/*
 * Sets up the tables for plots in a history file and tells whether a given table is there.
 * Creation skips what exists, so it can run at every opening of the file; the lookup lets a caller
 * find out about tables that are not created here.
 */
#include "tools/drvhost/store/plot_schema.h"

#include "tools/drvhost/store/sqlite_statement.h"

namespace drvhost {

// The keys carry rules that PlotSeries relies on. AUTOINCREMENT keeps the ids of plot_raw
// ascending even after a trim has emptied the table; reused low ids would fall below closed_raw_id
// and pass for closed. UNIQUE (data_id, name) and the key of plot_device are the conflict targets
// of its inserts.
void CreatePlotTables(sqlite3* db) {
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
           "CREATE TABLE IF NOT EXISTS plot_member_list ("
           " id INTEGER PRIMARY KEY,"
           " data_id INTEGER NOT NULL,"
           " members BLOB NOT NULL,"
           " UNIQUE (data_id, members));"
           // Rows are appended in time order, so their pages fill; the key
           // is a small index beside them.
           "CREATE TABLE IF NOT EXISTS plot_minutes ("
           " id INTEGER PRIMARY KEY,"
           " data_id INTEGER NOT NULL,"
           " start INTEGER NOT NULL,"
           " list_id INTEGER NOT NULL,"
           " count INTEGER NOT NULL,"
           " vals BLOB NOT NULL,"
           " counts BLOB NOT NULL,"
           " UNIQUE (data_id, start));"
           "CREATE TABLE IF NOT EXISTS plot_hours ("
           " id INTEGER PRIMARY KEY,"
           " data_id INTEGER NOT NULL,"
           " start INTEGER NOT NULL,"
           " list_id INTEGER NOT NULL,"
           " count INTEGER NOT NULL,"
           " vals BLOB NOT NULL,"
           " counts BLOB NOT NULL,"
           " UNIQUE (data_id, start));"
           "CREATE TABLE IF NOT EXISTS plot_device ("
           " data_id INTEGER PRIMARY KEY,"
           " closed_raw_id INTEGER NOT NULL)");
}

bool HasTable(sqlite3* db, const char* name) {
    const Statement select =
        Prepare(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    sqlite3_bind_text(select.get(), 1, name, -1, SQLITE_STATIC);
    const int step = sqlite3_step(select.get());
    // No row is a plain no; a failed step must not pass for a missing table.
    if (step != SQLITE_ROW && step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    return step == SQLITE_ROW;
}

}  // namespace drvhost
