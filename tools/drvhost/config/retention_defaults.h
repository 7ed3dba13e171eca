#pragma once

#include <cstdint>

namespace drvhost {

// How long the history keeps its rows when nothing else is said. Records
// are the bulk (about 22 MB a device a day at a cycle a second), so they go
// first. A device's minute rows cost about 0.9 MB a day and draw every plot
// from 8 hours to 3 weeks long: kept a year and a month, last year's same
// weeks are still there at that detail. Hour rows cost about 16 KB a day
// and draw the longer plots: kept ten years.
constexpr std::int64_t kDefaultHistoryDays = 90;
constexpr std::int64_t kDefaultPlotMinuteDays = 400;
constexpr std::int64_t kDefaultPlotHourDays = 3660;

constexpr std::int64_t kRetentionDaySeconds = 86400;

}  // namespace drvhost
