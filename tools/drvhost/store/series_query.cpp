// HistoryReader's series: min, max and mean per bucket from the plot tables.
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <stdexcept>

#include "tools/drvhost/store/history_reader.h"
#include "tools/drvhost/store/plot_period_values.h"
#include "tools/drvhost/store/plot_schema.h"
#include "tools/drvhost/store/plot_values.h"
#include "tools/drvhost/store/sqlite_statement.h"

namespace drvhost {
namespace {

// The mean is taken here, after all merging, so rows weigh by their number of values: totals 10 of
// one value and 60 of three give 17.5, not the 15 of averaged means. The count must not be zero,
// which Listed sees to.
SeriesBucket BucketOf(std::int64_t time, const PlotSummary& summary) {
    return {time, summary.low, summary.high, summary.total / static_cast<double>(summary.count),
            summary.count};
}

// The map's order makes the buckets ascend by time. Stretches without values are left out rather
// than filled with zeros, so a caller must go by the bucket times and not by position.
SeriesResult Listed(std::int64_t bucketSeconds,
                    const std::map<std::int64_t, PlotSummary>& buckets) {
    SeriesResult series{bucketSeconds, {}};
    series.buckets.reserve(buckets.size());
    for (const auto& [time, summary] : buckets) {
        // A bucket can exist with no values, since indexing the map creates it before an empty
        // summary is merged in.
        if (summary.count > 0) series.buckets.push_back(BucketOf(time, summary));
    }
    return series;
}

}  // namespace

SeriesResult HistoryReader::Series(std::uint32_t dataId, const std::string& member,
                                   std::int64_t from, std::int64_t to, int maxPoints) {
    PlanSeries(from, to, maxPoints, std::nullopt);  // refuses a bad request before any read
    // Held through planning and reading, because the helpers below share the connection and the
    // cache of member lists.
    const std::lock_guard<std::mutex> held(lock_);
    const std::optional<std::int64_t> memberId = MemberId(dataId, member);
    // An unknown member gives an empty series and no error; the plan is still made, for its bucket
    // width.
    if (!memberId) return {PlanSeries(from, to, maxPoints, OldestRaw(dataId)).bucketSeconds, {}};
    const SeriesPlan plan =
        PlanSeries(from, to, maxPoints, OldestRaw(dataId), OldestMinute(dataId, *memberId));
    switch (plan.table) {
        case SeriesTable::Hour:
            // The number picks the table in the helpers' arrays: 0 for minutes, 1 for hours.
            return FromSummaries(1, dataId, *memberId, plan, to);
        case SeriesTable::Minute:
            return FromSummaries(0, dataId, *memberId, plan, to);
        case SeriesTable::Raw:
            break;
    }
    return FromRaw(dataId, *memberId, plan, to);
}

std::optional<std::int64_t> HistoryReader::MemberId(std::uint32_t dataId,
                                                    const std::string& member) {
    Statement select = Prepare(db_, "SELECT id FROM plot_member WHERE data_id = ? AND name = ?");
    sqlite3_bind_int64(select.get(), 1, dataId);
    // SQLITE_STATIC makes SQLite use the caller's bytes without copying, so `member` must outlive
    // the statement, as it does here.
    sqlite3_bind_text(select.get(), 2, member.data(), static_cast<int>(member.size()),
                      SQLITE_STATIC);
    const int step = sqlite3_step(select.get());
    // No row means the name is not known for this device; any result other than a row is a failure
    // and throws.
    if (step == SQLITE_DONE) return std::nullopt;
    if (step != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db_));
    return sqlite3_column_int64(select.get(), 0);
}

std::optional<std::int64_t> HistoryReader::OldestRaw(std::uint32_t dataId) {
    Statement select = Prepare(db_, "SELECT min(time) FROM plot_raw WHERE data_id = ?");
    sqlite3_bind_int64(select.get(), 1, dataId);
    // An aggregate without GROUP BY returns one row even when nothing matches, so a missing row is
    // an error, and "none" shows as NULL in the check below.
    if (sqlite3_step(select.get()) != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db_));
    if (sqlite3_column_type(select.get(), 0) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(select.get(), 0);
}

// Takes the earlier of the starts found in two table layouts, one row per device and one per
// member. The first is asked by device, so its answer may precede the first minute of this member.
std::optional<std::int64_t> HistoryReader::OldestMinute(std::uint32_t dataId,
                                                        std::int64_t memberId) {
    std::optional<std::int64_t> oldest;
    const auto add = [&](const char* sql, std::int64_t key) {
        Statement select = Prepare(db_, sql);
        sqlite3_bind_int64(select.get(), 1, key);
        if (sqlite3_step(select.get()) != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db_));
        if (sqlite3_column_type(select.get(), 0) == SQLITE_NULL) return;
        const std::int64_t start = sqlite3_column_int64(select.get(), 0);
        if (!oldest || start < *oldest) oldest = start;
    };
    // A file of an older run not yet opened for writing lacks the device rows.
    if (HasTable(db_, "plot_minutes")) {
        add("SELECT min(start) FROM plot_minutes WHERE data_id = ?", dataId);
    }
    if (HasTable(db_, "plot_minute")) {
        add("SELECT min(start) FROM plot_minute WHERE member_id = ?", memberId);
    }
    return oldest;
}

// Finds where a member's figures sit in a period row: the index of its id in the row's member
// list. `members` receives the list's length, which the decoder needs as well, and is set even
// when the member is not found.
std::optional<std::size_t> HistoryReader::PlaceIn(std::int64_t listId, std::int64_t memberId,
                                                  std::size_t& members) {
    // Many rows can share a list, so it is read once and then kept. This relies on a list not
    // changing under its id.
    auto list = lists_.find(listId);
    if (list == lists_.end()) {
        Statement select = Prepare(db_, "SELECT members FROM plot_member_list WHERE id = ?");
        sqlite3_bind_int64(select.get(), 1, listId);
        const int step = sqlite3_step(select.get());
        if (step != SQLITE_ROW && step != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(db_));
        std::vector<std::int64_t> ids;
        if (step == SQLITE_ROW) {
            ids = DecodeMemberList(
                static_cast<const unsigned char*>(sqlite3_column_blob(select.get(), 0)),
                static_cast<std::size_t>(sqlite3_column_bytes(select.get(), 0)));
        }
        // A list id without a row is kept as an empty list, so period rows naming it are skipped.
        list = lists_.emplace(listId, std::move(ids)).first;
    }
    members = list->second.size();
    // The binary search needs ids in ascending order. In {3, 7, 9}, member 7 has place 1, while 8
    // lands on 9 and counts as absent.
    const auto found = std::lower_bound(list->second.begin(), list->second.end(), memberId);
    if (found == list->second.end() || *found != memberId) return std::nullopt;
    return static_cast<std::size_t>(found - list->second.begin());
}

// Reads rows that hold a whole device's members for a period, picks the one member out of each and
// merges it into its bucket.
void HistoryReader::AddDeviceRows(std::size_t table, std::uint32_t dataId, std::int64_t memberId,
                                  const SeriesPlan& plan, std::int64_t to, Buckets& buckets) {
    constexpr const char* kSelect[] = {
        "SELECT start, list_id, count, vals, counts FROM plot_minutes"
        " WHERE data_id = ? AND start >= ? AND start <= ?",
        "SELECT start, list_id, count, vals, counts FROM plot_hours"
        " WHERE data_id = ? AND start >= ? AND start <= ?"};
    constexpr const char* kTables[] = {"plot_minutes", "plot_hours"};
    // A file may lack this table, which then adds nothing; preparing the select would fail.
    if (!HasTable(db_, kTables[table])) return;
    Statement select = Prepare(db_, kSelect[table]);
    sqlite3_bind_int64(select.get(), 1, dataId);
    sqlite3_bind_int64(select.get(), 2, plan.first);
    // The bounds apply to row starts, so the last row counts whole even when its period runs past
    // `to`.
    sqlite3_bind_int64(select.get(), 3, to);
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
        sqlite3_stmt* row = select.get();
        std::size_t members = 0;
        const std::optional<std::size_t> place =
            PlaceIn(sqlite3_column_int64(row, 1), memberId, members);
        // Skipped before the map is indexed, so a period without the member leaves no empty
        // bucket.
        if (!place) continue;
        PeriodView view;
        view.count = sqlite3_column_int64(row, 2);
        // The blobs belong to the statement and last until its next step, so the row is decoded
        // within this pass.
        view.vals = static_cast<const unsigned char*>(sqlite3_column_blob(row, 3));
        view.valsSize = static_cast<std::size_t>(sqlite3_column_bytes(row, 3));
        view.counts = static_cast<const unsigned char*>(sqlite3_column_blob(row, 4));
        view.countsSize = static_cast<std::size_t>(sqlite3_column_bytes(row, 4));
        const PlotSummary summary = DecodePeriodMember(view, members, *place);
        const std::int64_t start = sqlite3_column_int64(row, 0);
        // With 900-second buckets, the minutes starting at 1800 through 2640 all merge into bucket
        // 1800.
        buckets[PeriodStart(start, plan.bucketSeconds)].Merge(summary);
    }
    // Without this check a read that failed midway would pass for a shorter series.
    if (step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
}

// Reads the layout with one row per member and period, letting SQL do the grouping. Its buckets
// are rounded as in AddDeviceRows, so figures from both layouts meet under the same keys.
void HistoryReader::AddMemberRows(std::size_t table, std::int64_t memberId, const SeriesPlan& plan,
                                  std::int64_t to, Buckets& buckets) {
    constexpr const char* kTables[] = {"plot_minute", "plot_hour"};
    if (!HasTable(db_, kTables[table])) return;
    // The bucket of a row is its start rounded down to a whole bucket.
    const std::string sql =
        std::string(
            "SELECT start - ((start % ?1) + ?1) % ?1 AS bucket, min(low), max(high),"
            " sum(total), sum(count) FROM ") +
        kTables[table] + " WHERE member_id = ?2 AND start >= ?3 AND start <= ?4 GROUP BY bucket";
    Statement select = Prepare(db_, sql.c_str());
    // The width is bound once and used three times. SQL's remainder takes the sign of the start,
    // hence the added width: for -30 and 60 the remainder becomes 30 and the bucket -60, not 0.
    sqlite3_bind_int64(select.get(), 1, plan.bucketSeconds);
    sqlite3_bind_int64(select.get(), 2, memberId);
    sqlite3_bind_int64(select.get(), 3, plan.first);
    sqlite3_bind_int64(select.get(), 4, to);
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
        sqlite3_stmt* row = select.get();
        PlotSummary summary;
        summary.low = sqlite3_column_double(row, 1);
        summary.high = sqlite3_column_double(row, 2);
        summary.total = sqlite3_column_double(row, 3);
        summary.count = sqlite3_column_int64(row, 4);
        // Merged rather than assigned, as the device rows may already have filled this bucket.
        buckets[sqlite3_column_int64(row, 0)].Merge(summary);
    }
    if (step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
}

SeriesResult HistoryReader::FromSummaries(std::size_t table, std::uint32_t dataId,
                                          std::int64_t memberId, const SeriesPlan& plan,
                                          std::int64_t to) {
    // Both layouts add to one map, so a series that spans them comes out whole. Merging keeps
    // totals and counts, so the order of the two calls does not matter to the buckets.
    Buckets buckets;
    AddDeviceRows(table, dataId, memberId, plan, to, buckets);
    AddMemberRows(table, memberId, plan, to, buckets);
    return Listed(plan.bucketSeconds, buckets);
}

// Builds the buckets from single cycles: a raw row holds the values of a device's members at one
// time, and this member's value is added to the bucket of that time.
SeriesResult HistoryReader::FromRaw(std::uint32_t dataId, std::int64_t memberId,
                                    const SeriesPlan& plan, std::int64_t to) {
    Statement select = Prepare(db_,
                               "SELECT time, vals FROM plot_raw WHERE data_id = ? AND time >= ?"
                               " AND time <= ? ORDER BY time");
    sqlite3_bind_int64(select.get(), 1, dataId);
    // For raw rows the period is one second, so this is `from` itself.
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
            // One value per cycle is counted, so the rest of the row need not be searched.
            break;
        }
    }
    if (step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    return Listed(plan.bucketSeconds, buckets);
}

}  // namespace drvhost
