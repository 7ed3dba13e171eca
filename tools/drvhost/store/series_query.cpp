// HistoryReader's series: min, max and mean per bucket from the plot tables.
#include <sqlite3.h>

#include <map>
#include <stdexcept>

#include "tools/drvhost/store/history_reader.h"
#include "tools/drvhost/store/plot_schema.h"
#include "tools/drvhost/store/plot_values.h"
#include "tools/drvhost/store/sqlite_statement.h"

namespace drvhost {
namespace {

SeriesBucket BucketOf(std::int64_t time, const PlotSummary& summary) {
    return {time, summary.low, summary.high, summary.total / static_cast<double>(summary.count),
            summary.count};
}

}  // namespace

SeriesResult HistoryReader::Series(std::uint32_t dataId, const std::string& member,
                                   std::int64_t from, std::int64_t to, int maxPoints) {
    PlanSeries(from, to, maxPoints, std::nullopt);  // refuses a bad request before any read
    const std::lock_guard<std::mutex> held(lock_);
    const std::optional<std::int64_t> memberId = MemberId(dataId, member);
    if (!memberId) return {PlanSeries(from, to, maxPoints, OldestRaw(dataId)).bucketSeconds, {}};
    const SeriesPlan plan =
        PlanSeries(from, to, maxPoints, OldestRaw(dataId), OldestMinute(*memberId));
    switch (plan.table) {
        case SeriesTable::Hour:
            return FromSummaries("plot_hour", *memberId, plan, to);
        case SeriesTable::Minute:
            return FromSummaries("plot_minute", *memberId, plan, to);
        case SeriesTable::Raw:
            break;
    }
    return FromRaw(dataId, *memberId, plan, to);
}

std::optional<std::int64_t> HistoryReader::MemberId(std::uint32_t dataId,
                                                    const std::string& member) {
    Statement select = Prepare(db_, "SELECT id FROM plot_member WHERE data_id = ? AND name = ?");
    sqlite3_bind_int64(select.get(), 1, dataId);
    sqlite3_bind_text(select.get(), 2, member.data(), static_cast<int>(member.size()),
                      SQLITE_STATIC);
    const int step = sqlite3_step(select.get());
    if (step == SQLITE_DONE) return std::nullopt;
    if (step != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db_));
    return sqlite3_column_int64(select.get(), 0);
}

std::optional<std::int64_t> HistoryReader::OldestRaw(std::uint32_t dataId) {
    Statement select = Prepare(db_, "SELECT min(time) FROM plot_raw WHERE data_id = ?");
    sqlite3_bind_int64(select.get(), 1, dataId);
    if (sqlite3_step(select.get()) != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db_));
    if (sqlite3_column_type(select.get(), 0) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(select.get(), 0);
}

std::optional<std::int64_t> HistoryReader::OldestMinute(std::int64_t memberId) {
    Statement select = Prepare(db_, "SELECT min(start) FROM plot_minute WHERE member_id = ?");
    sqlite3_bind_int64(select.get(), 1, memberId);
    if (sqlite3_step(select.get()) != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db_));
    if (sqlite3_column_type(select.get(), 0) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(select.get(), 0);
}

SeriesResult HistoryReader::FromSummaries(const char* table, std::int64_t memberId,
                                          const SeriesPlan& plan, std::int64_t to) {
    // The bucket of a row is its start rounded down to a whole bucket.
    const std::string sql =
        std::string(
            "SELECT start - ((start % ?1) + ?1) % ?1 AS bucket, min(low), max(high),"
            " sum(total), sum(count) FROM ") +
        table + " WHERE member_id = ?2 AND start >= ?3 AND start <= ?4 GROUP BY bucket" +
        " ORDER BY bucket";
    Statement select = Prepare(db_, sql.c_str());
    sqlite3_bind_int64(select.get(), 1, plan.bucketSeconds);
    sqlite3_bind_int64(select.get(), 2, memberId);
    sqlite3_bind_int64(select.get(), 3, plan.first);
    sqlite3_bind_int64(select.get(), 4, to);
    SeriesResult series{plan.bucketSeconds, {}};
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
        sqlite3_stmt* row = select.get();
        PlotSummary summary;
        summary.low = sqlite3_column_double(row, 1);
        summary.high = sqlite3_column_double(row, 2);
        summary.total = sqlite3_column_double(row, 3);
        summary.count = sqlite3_column_int64(row, 4);
        series.buckets.push_back(BucketOf(sqlite3_column_int64(row, 0), summary));
    }
    if (step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    return series;
}

SeriesResult HistoryReader::FromRaw(std::uint32_t dataId, std::int64_t memberId,
                                    const SeriesPlan& plan, std::int64_t to) {
    Statement select = Prepare(db_,
                               "SELECT time, vals FROM plot_raw WHERE data_id = ? AND time >= ?"
                               " AND time <= ? ORDER BY time");
    sqlite3_bind_int64(select.get(), 1, dataId);
    sqlite3_bind_int64(select.get(), 2, plan.first);
    sqlite3_bind_int64(select.get(), 3, to);
    std::map<std::int64_t, PlotSummary> buckets;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
        const std::int64_t time = sqlite3_column_int64(select.get(), 0);
        const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(select.get(), 1));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(select.get(), 1));
        for (const PlotValue& value : DecodePlotValues(bytes, size)) {
            if (value.memberId != memberId) continue;
            buckets[PeriodStart(time, plan.bucketSeconds)].Add(value.value);
            break;
        }
    }
    if (step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    SeriesResult series{plan.bucketSeconds, {}};
    series.buckets.reserve(buckets.size());
    for (const auto& [time, summary] : buckets) series.buckets.push_back(BucketOf(time, summary));
    return series;
}

}  // namespace drvhost
