#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace drvhost {

// A series request that cannot be answered: a span of zero or less, one
// longer than a year, or a point count out of range. Its text says why in
// one line (for a 400 answer).
class SeriesRefused : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

constexpr std::int64_t kLongestSeriesSeconds = std::int64_t{366} * 24 * 3600;
constexpr int kMostSeriesPoints = 10000;

// Which rows answer a series: raw cycles, minutes or hours.
enum class SeriesTable { Raw, Minute, Hour };

struct SeriesPlan {
    SeriesTable table = SeriesTable::Raw;
    std::int64_t bucketSeconds = 1;  // a multiple of the table's period
    std::int64_t first = 0;          // the earliest row start to read
};

// The coarsest table that still gives at least half of `maxPoints` buckets
// over [from, to], and a bucket width (a whole number of its periods) that
// gives at most about `maxPoints`. Raw rows are used only when they reach
// back to `from` (`rawSince`: the oldest raw row's time, none when there is
// none), or when the summaries hold nothing older than the raw rows
// (`summarySince`: the oldest summarised minute's start): on a new install
// the raw rows are then all there is, and a summary table would show nothing
// until its first minute closes. Throws SeriesRefused.
SeriesPlan PlanSeries(std::int64_t from, std::int64_t to, int maxPoints,
                      std::optional<std::int64_t> rawSince,
                      std::optional<std::int64_t> summarySince = std::nullopt);

}  // namespace drvhost
