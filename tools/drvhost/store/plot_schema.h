#pragma once

#include <cstdint>

struct sqlite3;

namespace drvhost {

// The tables that plots read, in the history file:
//   plot_member  (id, data_id, name): one row per numeric member of a device
//   plot_raw     (id, data_id, time, vals): one row per cycle, its members'
//                values as a blob of (member id, float) pairs; kept briefly
//   plot_member_list (id, data_id, members): the member ids a period row
//                holds, in its order (plot_period_values.h)
//   plot_minutes (id, data_id, start, list_id, count, vals, counts): per
//   plot_hours    device and closed minute or hour, the least, greatest and
//                mean value of each member of the list
//   plot_device  (data_id, closed_raw_id): the last raw row of each device
//                that a closed minute holds; those after it are its open minute
// Files written before a period row held a whole device may also have
//   plot_minute  (member_id, start, low, high, total, count): per member and
//   plot_hour     closed minute or hour; read beside the new rows, never
//                written, trimmed as they are
// Creates what is missing; throws std::runtime_error.
void CreatePlotTables(sqlite3* db);

// Whether the file has the table; throws std::runtime_error.
bool HasTable(sqlite3* db, const char* name);

constexpr std::int64_t kMinuteSeconds = 60;
constexpr std::int64_t kHourSeconds = 3600;

// The start of the period of `length` seconds that holds `time`.
constexpr std::int64_t PeriodStart(std::int64_t time, std::int64_t length) {
    const std::int64_t rest = time % length;
    return rest < 0 ? time - rest - length : time - rest;
}

}  // namespace drvhost
