#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/drvhost/store/plot_values.h"
#include "tools/drvhost/store/series_plan.h"

struct sqlite3;

namespace drvhost {

// One bucket of a series: the cycles whose time falls in
// [time, time + bucketSeconds).
struct SeriesBucket {
    std::int64_t time = 0;  // the bucket's start, seconds since the epoch
    double min = 0;
    double max = 0;
    double mean = 0;
    std::int64_t count = 0;  // cycles summed
};

struct SeriesResult {
    std::int64_t bucketSeconds = 0;
    std::vector<SeriesBucket> buckets;  // oldest first; buckets with no cycle are left out
};

// One stored alarm change, newest first in RecentAlarms.
struct AlarmRow {
    std::int64_t id = 0;
    std::uint32_t dataId = 0;
    std::int64_t time = 0;
    bool raised = false;
    int level = 0;
    std::string a, b, c, d;  // the device call's texts, in argument order
    int seq = 0;
};

// The read side of the plot tables and the alarm log, on a read-only
// connection of its own: with the history's write-ahead log a reader never
// blocks the run's commits, nor they it. Safe to share between threads (one
// query at a time) or to open one per thread.
class HistoryReader {
public:
    // Opens the file read-only; throws tools::UsageError naming it.
    explicit HistoryReader(const std::string& path);
    ~HistoryReader();
    HistoryReader(const HistoryReader&) = delete;
    HistoryReader& operator=(const HistoryReader&) = delete;

    // Min, max and mean of a numeric member of the device's document over
    // [from, to] (seconds since the epoch), in at most about `maxPoints`
    // buckets, read from the coarsest table that gives enough of them.
    // Throws SeriesRefused for a bad span or point count, std::runtime_error
    // when the file cannot be read. An unknown member gives no buckets.
    SeriesResult Series(std::uint32_t dataId, const std::string& member, std::int64_t from,
                        std::int64_t to, int maxPoints = 1000);
    // The members of the device that have a series, by name.
    std::vector<std::string> Members(std::uint32_t dataId);
    // The last `limit` alarm changes, of one device or of all, newest first.
    std::vector<AlarmRow> RecentAlarms(std::size_t limit,
                                       std::optional<std::uint32_t> dataId = std::nullopt);

private:
    using Buckets = std::map<std::int64_t, PlotSummary>;

    std::optional<std::int64_t> MemberId(std::uint32_t dataId, const std::string& member);
    std::optional<std::int64_t> OldestRaw(std::uint32_t dataId);
    std::optional<std::int64_t> OldestMinute(std::uint32_t dataId, std::int64_t memberId);
    // `table` 0: minutes, 1: hours; the device's rows and, in a file written
    // before them, the member's own rows too.
    SeriesResult FromSummaries(std::size_t table, std::uint32_t dataId, std::int64_t memberId,
                               const SeriesPlan& plan, std::int64_t to);
    void AddDeviceRows(std::size_t table, std::uint32_t dataId, std::int64_t memberId,
                       const SeriesPlan& plan, std::int64_t to, Buckets& buckets);
    void AddMemberRows(std::size_t table, std::int64_t memberId, const SeriesPlan& plan,
                       std::int64_t to, Buckets& buckets);
    // The member's place in a member list; none when the list lacks it.
    std::optional<std::size_t> PlaceIn(std::int64_t listId, std::int64_t memberId,
                                       std::size_t& members);
    SeriesResult FromRaw(std::uint32_t dataId, std::int64_t memberId, const SeriesPlan& plan,
                         std::int64_t to);

    sqlite3* db_ = nullptr;
    std::mutex lock_;  // one query at a time on the connection
    std::map<std::int64_t, std::vector<std::int64_t>> lists_;  // member lists never change
};

}  // namespace drvhost
