/*
 * Decides which stored rows answer a series request and how wide its buckets are, from numbers
 * alone and without touching the database. The request is checked first, then a table is picked
 * from coarse to fine, raw rows replace it where they hold everything, and the width is rounded up
 * to whole periods of the final table.
 */
#include "tools/drvhost/store/series_plan.h"

#include <algorithm>
#include <limits>

#include "tools/drvhost/store/plot_schema.h"

namespace drvhost {

SeriesPlan PlanSeries(std::int64_t from, std::int64_t to, int maxPoints,
                      std::optional<std::int64_t> rawSince,
                      std::optional<std::int64_t> summarySince) {
    if (to <= from) {
        throw SeriesRefused("the span is empty: from " + std::to_string(from) +
                            " is not before to " + std::to_string(to));
    }
    // Checked without a subtraction that could overflow.
    constexpr std::int64_t kEarliest = std::numeric_limits<std::int64_t>::min();
    // The first test keeps the subtraction from overflowing; with `to` that near the minimum, no
    // earlier `from` can be too far away.
    if (to > kEarliest + kLongestSeriesSeconds && from < to - kLongestSeriesSeconds) {
        throw SeriesRefused("the span is longer than the longest allowed (366 days)");
    }
    if (maxPoints < 2 || maxPoints > kMostSeriesPoints) {
        throw SeriesRefused("points must be from 2 to " + std::to_string(kMostSeriesPoints) +
                            ", not " + std::to_string(maxPoints));
    }
    const std::int64_t span = to - from;
    const std::int64_t enough = maxPoints / 2;
    SeriesPlan plan;
    std::int64_t period = 1;
    // For one day and 40 points, 24 hours reach the 20 wanted; for 100 points they miss 50, and
    // 1440 minutes serve.
    if (span / kHourSeconds >= enough) {
        plan.table = SeriesTable::Hour;
        period = kHourSeconds;
    } else if (span / kMinuteSeconds >= enough || !rawSince || *rawSince > from) {
        plan.table = SeriesTable::Minute;
        period = kMinuteSeconds;
    }
    // Raw rows are kept only a short span, so reading them stays bounded.
    const bool rawHoldsAll =
        rawSince && (!summarySince || *summarySince >= PeriodStart(*rawSince, kMinuteSeconds));
    if (plan.table != SeriesTable::Raw && rawHoldsAll) {
        plan.table = SeriesTable::Raw;
        period = 1;
    }
    const std::int64_t wanted = (span + maxPoints - 1) / maxPoints;
    // One day over 100 minute points wants 864 seconds, rounded up to 900, which gives 96 buckets.
    plan.bucketSeconds = std::max<std::int64_t>(1, (wanted + period - 1) / period) * period;
    // Rounded down so that the period `from` falls inside is read too.
    plan.first = PeriodStart(from, period);
    return plan;
}

}  // namespace drvhost
