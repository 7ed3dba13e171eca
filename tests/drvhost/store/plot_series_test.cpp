// Plot series: buckets over spans, minutes closed across restarts, retention
// of every plot table, a rolled-back transaction, refused spans.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <iterator>
#include <map>

#include "tests/drvhost/store/history_fixture.h"
#include "tests/support/e2e_support.h"
#include "tools/drvhost/store/history_reader.h"
#include "tools/drvhost/store/plot_period_values.h"
#include "tools/drvhost/store/plot_schema.h"
#include "tools/drvhost/store/plot_values.h"

namespace e2e {
namespace {

using drvhost::NumericMember;
using drvhost::PeriodStart;
using drvhost::PlotSummary;

constexpr std::uint32_t kDevice = 7;
constexpr std::int64_t kEnd = 1800000000;  // a whole hour

// A value that a float holds exactly, so that sums are exact too.
double VoltageAt(std::int64_t time) {
    // The value changes every seven seconds, in halves from 200 to 250: time 700 gives 100 steps
    // and 250, time 707 wraps round to 200.
    return 200 + static_cast<double>((time / 7) % 101) * 0.5;
}

// One value handed to the writer; the expected buckets are worked out from these and not from the
// file.
struct Written {
    std::int64_t time;
    double value;
};

// The member's values as the summaries of each period of `period` seconds.
std::map<std::int64_t, PlotSummary> Expected(const std::vector<Written>& written, std::int64_t from,
                                             std::int64_t to, std::int64_t period,
                                             std::int64_t bucket) {
    // The map keeps the buckets in order of time, and a bucket without values has no entry, so the
    // test can walk it in step with the reader's answer.
    std::map<std::int64_t, PlotSummary> buckets;
    for (const Written& value : written) {
        // A row of the answering table counts whole or not at all, so the choice goes by the start
        // of the value's period and not by its own time. A span from kEnd - 8434 over minutes
        // begins with the minute at kEnd - 8460, and the values of its first 26 seconds count.
        const std::int64_t start = PeriodStart(value.time, period);
        if (start < PeriodStart(from, period) || start > to) continue;
        // The bucket is wider than the period or equal to it, and is taken from the value's own
        // time; the first value to fall in a bucket creates its summary.
        buckets[PeriodStart(value.time, bucket)].Add(value.value);
    }
    return buckets;
}

TEST(PlotSeries, BucketsHoldTheMinMaxAndMeanOfTheValuesWrittenOverEachSpan) {
    TempDir dir;
    std::vector<Written> written;
    {
        HistoryWriter writer(dir / "h.db");
        // Thirty days with a cycle every quarter of an hour, the last day
        // with one a minute and its last hour with one every two seconds; a
        // cycle after the end closes the last minute.
        std::vector<std::int64_t> times;
        for (std::int64_t t = kEnd - 30 * kDay; t < kEnd - kDay; t += 900) times.push_back(t);
        for (std::int64_t t = kEnd - kDay; t < kEnd - 3600; t += 60) times.push_back(t);
        for (std::int64_t t = kEnd - 3600; t < kEnd; t += 2) times.push_back(t);
        times.push_back(kEnd + 30);
        for (const std::int64_t t : times) {
            const double volts = VoltageAt(t);
            ASSERT_TRUE(writer.Cycle(kDevice, t, {{"电压", volts}, {"温度", 21.5}}));
            written.push_back({t, volts});
            // Another device's cycles share the tables and stay apart.
            if (t % 1800 == 0) writer.Cycle(kDevice + 1, t, {{"电压", 1.0}});
        }
    }
    drvhost::HistoryReader reader(dir / "h.db");
    EXPECT_EQ(reader.Members(kDevice), (std::vector<std::string>{"温度", "电压"}));
    EXPECT_EQ(reader.Members(99), std::vector<std::string>{});

    struct Span {
        const char* name;
        std::int64_t from, to;
        std::int64_t period;  // of the table expected to answer
        std::int64_t bucketSeconds;
    };
    const Span spans[] = {
        {"1 h: raw cycles", kEnd - 3600, kEnd - 1, 1, 4},
        {"24 h: minutes", kEnd - kDay, kEnd - 1, 60, 120},
        {"7 d: minutes", kEnd - 7 * kDay, kEnd - 1, 60, 660},
        {"30 d: hours", kEnd - 30 * kDay, kEnd - 1, 3600, 3600},
        {"older than the raw rows: minutes", kEnd - 8434, kEnd - 2879, 60, 60},
        {"uneven, within the raw rows", kEnd - 1234, kEnd - 17, 1, 2},
    };
    for (const Span& span : spans) {
        SCOPED_TRACE(span.name);
        const drvhost::SeriesResult series =
            reader.Series(kDevice, "电压", span.from, span.to, 1000);
        EXPECT_EQ(series.bucketSeconds, span.bucketSeconds);
        EXPECT_LE(series.buckets.size(), 1001u);
        const auto expected =
            Expected(written, span.from, span.to, span.period, span.bucketSeconds);
        ASSERT_EQ(series.buckets.size(), expected.size());
        auto want = expected.begin();
        for (const drvhost::SeriesBucket& bucket : series.buckets) {
            EXPECT_EQ(bucket.time, want->first);
            EXPECT_DOUBLE_EQ(bucket.min, want->second.low);
            EXPECT_DOUBLE_EQ(bucket.max, want->second.high);
            // Minute and hour rows keep the mean as a float: seven digits.
            const double mean = want->second.total / want->second.count;
            EXPECT_NEAR(bucket.mean, mean, span.period == 1 ? 1e-9 : mean * 1e-7);
            EXPECT_EQ(bucket.count, want->second.count);
            ++want;
        }
    }
    EXPECT_TRUE(reader.Series(kDevice, "没有", kEnd - kDay, kEnd).buckets.empty());
    const auto other = reader.Series(kDevice + 1, "电压", kEnd - kDay, kEnd - 1);
    ASSERT_FALSE(other.buckets.empty());
    EXPECT_DOUBLE_EQ(other.buckets.front().max, 1.0);
}

// A new install: its first cycles have closed no minute yet. Every span that
// reaches them draws them from the raw rows, where a summary table would have
// nothing to show until the minute ends.
TEST(PlotSeries, FirstCyclesOfANewInstallAreDrawnBeforeTheirMinuteCloses) {
    TempDir dir;
    std::int64_t cycles = 0;
    {
        HistoryWriter writer(dir / "h.db");
        for (std::int64_t t = kEnd; t < kEnd + 40; t += 2, ++cycles) {
            ASSERT_TRUE(writer.Cycle(kDevice, t, {{"电压", VoltageAt(t)}}));
        }
    }
    drvhost::HistoryReader reader(dir / "h.db");
    for (const std::int64_t span : {std::int64_t{600}, std::int64_t{3600}, kDay, 7 * kDay}) {
        SCOPED_TRACE(span);
        const drvhost::SeriesResult series =
            reader.Series(kDevice, "电压", kEnd + 59 - span, kEnd + 59, 1000);
        std::int64_t drawn = 0;
        for (const drvhost::SeriesBucket& bucket : series.buckets) drawn += bucket.count;
        EXPECT_EQ(drawn, cycles);
    }
}

// The summaries of device 7's minute or hour row by member id, read with a
// connection of the test's own; none when there is no row.
std::map<std::int64_t, PlotSummary> StoredRow(const std::string& path, const char* table,
                                              std::int64_t start) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    const std::string sql = std::string("SELECT count, vals, counts, members FROM ") + table +
                            " JOIN plot_member_list l ON l.id = list_id WHERE " + table +
                            ".data_id = 7 AND start = ?";
    sqlite3_stmt* row = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &row, nullptr);
    sqlite3_bind_int64(row, 1, start);
    std::map<std::int64_t, PlotSummary> summaries;
    if (row != nullptr && sqlite3_step(row) == SQLITE_ROW) {
        const auto blob = [&](int column) {
            return static_cast<const unsigned char*>(sqlite3_column_blob(row, column));
        };
        const auto size = [&](int column) {
            return static_cast<std::size_t>(sqlite3_column_bytes(row, column));
        };
        const drvhost::PeriodView view{sqlite3_column_int64(row, 0), blob(1), size(1), blob(2),
                                       size(2)};
        const std::vector<std::int64_t> ids = drvhost::DecodeMemberList(blob(3), size(3));
        const std::vector<PlotSummary> decoded = drvhost::DecodePeriod(view, ids.size());
        for (std::size_t k = 0; k < ids.size(); ++k) summaries[ids[k]] = decoded[k];
    }
    sqlite3_finalize(row);
    sqlite3_close(db);
    return summaries;
}

// Member "v" of that row; a count of 0 when it has none.
PlotSummary StoredV(const std::string& path, const char* table, std::int64_t start) {
    const auto row = StoredRow(path, table, start);
    const auto v =
        row.find(QueryNumber(path, "SELECT id FROM plot_member WHERE data_id = 7 AND name = 'v'"));
    return v != row.end() ? v->second : PlotSummary{};
}

TEST(PlotSeries, AMinuteIsWrittenWhenTheNextBeginsAndARestartLosesNoneOfIt) {
    TempDir dir;
    const std::string path = dir / "h.db";
    const auto cycles = [&](std::int64_t first, std::int64_t last) {
        HistoryWriter writer(path);  // a run of drvhost
        for (std::int64_t t = first; t <= last; ++t) {
            ASSERT_TRUE(writer.Cycle(kDevice, t, {{"v", static_cast<double>(t % 100)}}));
        }
    };
    cycles(600, 629);  // stopped halfway through the minute
    EXPECT_EQ(StoredV(path, "plot_minutes", 600).count, 0);
    cycles(630, 665);  // the minute closes at 660; 660 to 665 stay open
    cycles(666, 725);  // closes 660 at 720

    struct Row {
        const char* table;
        std::int64_t start, count, low, high, total;
    };
    const Row rows[] = {
        // 600..659 % 100: 0..59
        {"plot_minutes", 600, 60, 0, 59, 59 * 60 / 2},
        // 660..699 % 100: 60..99, 700..719: 0..19
        {"plot_minutes", 660, 60, 0, 99, (60 + 99) * 40 / 2 + 19 * 20 / 2},
        {"plot_minutes", 720, 0, 0, 0, 0},  // still open
        {"plot_hours", 0, 120, 0, 99, 59 * 60 / 2 + (60 + 99) * 40 / 2 + 19 * 20 / 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.table) + " " + std::to_string(row.start));
        const PlotSummary stored = StoredV(path, row.table, row.start);
        EXPECT_EQ(stored.count, row.count);
        if (row.count == 0) continue;
        EXPECT_EQ(stored.low, row.low);
        EXPECT_EQ(stored.high, row.high);
        // The mean is kept as a float: seven digits.
        EXPECT_NEAR(stored.total, row.total, row.total * 1e-7);
    }
    EXPECT_EQ(QueryNumber(path, "SELECT count(*) FROM plot_raw"), 126);
}

TEST(PlotSeries, RetentionTrimsEveryPlotTableAndTheAlarmLogEachByItsOwnSpan) {
    constexpr std::int64_t kHour = 3600;
    constexpr std::int64_t kRawKeep = 600;
    constexpr std::int64_t kLast = std::int64_t{10} * kHour;
    constexpr std::int64_t kAll = 0;  // nothing trimmed
    struct Case {
        const char* name;
        std::int64_t records, minutes, hours;  // as set
        std::int64_t minutesFrom, hoursFrom;   // the oldest start kept; kAll: the first
    };
    const Case cases[] = {
        {"each its own span", 3 * kHour, 5 * kHour, 8 * kHour, kLast - 5 * kHour,
         kLast - 8 * kHour},
        // The default spans are far longer than the ten hours written.
        {"the defaults", 3 * kHour, drvhost::PlotSeries::Settings{}.minuteKeepSeconds,
         drvhost::PlotSeries::Settings{}.hourKeepSeconds, kAll, kAll},
        // Summaries never go before the records, nor hours before minutes.
        {"minutes shorter than records", 4 * kHour, kHour, 2 * kHour, kLast - 4 * kHour,
         kLast - 4 * kHour},
        {"records all kept", 0, kHour, kHour, kAll, kAll},
        {"minutes all kept", 2 * kHour, 0, kHour, kAll, kAll},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TempDir dir;
        const std::string path = dir / "h.db";
        {
            WriterOptions options;
            options.keepSeconds = test.records;
            options.rawKeepSeconds = kRawKeep;
            options.minuteKeepSeconds = test.minutes;
            options.hourKeepSeconds = test.hours;
            HistoryWriter writer(path, options);
            for (std::int64_t t = 0; t <= kLast; t += 20) {
                if (t % kHour == 0)
                    writer.alarms.Stage({kDevice, t, true, 1, "a", "b", "c", "d", 0});
                ASSERT_TRUE(writer.Cycle(kDevice, t, {{"v", 1.0}, {"w", 2.0}}));
            }
        }
        // The trim of the last minute closed (at kLast, the start of a minute).
        const std::int64_t recordsFrom = test.records == 0 ? 0 : kLast - test.records;
        EXPECT_EQ(QueryNumber(path, "SELECT min(time) FROM history"), recordsFrom);
        EXPECT_EQ(QueryNumber(path, "SELECT min(time) FROM alarm_log"),
                  PeriodStart(recordsFrom + kHour - 1, kHour));
        EXPECT_EQ(QueryNumber(path, "SELECT min(time) FROM plot_raw"), kLast - kRawKeep);
        EXPECT_EQ(QueryNumber(path, "SELECT min(start) FROM plot_minutes"), test.minutesFrom);
        EXPECT_EQ(QueryNumber(path, "SELECT min(start) FROM plot_hours"), test.hoursFrom);
        // One row a device and period, whatever its members.
        EXPECT_EQ(QueryNumber(path, "SELECT count(*) FROM plot_minutes"),
                  (kLast - test.minutesFrom) / 60);
    }
}

// Throws in the history's transaction while armed.
struct FailingCompanion : drvhost::HistoryStore::Companion {
    bool armed = true;
    void Write(sqlite3*, std::int64_t) override {
        if (armed) throw std::runtime_error("refused");
    }
    void Committed() override {}
};

TEST(PlotSeries, ATransactionRolledBackLeavesTablesAndTheOpenMinuteAsTheyWere) {
    TempDir dir;
    const std::string path = dir / "h.db";
    HistoryWriter writer(path);
    for (std::int64_t t = 0; t < 60; ++t) ASSERT_TRUE(writer.Cycle(kDevice, t, {{"v", 1.0}}));
    FailingCompanion failing;
    writer.history.AddCompanion(&failing);
    // This cycle would close minute 0, add a member and an alarm.
    writer.alarms.Stage({kDevice, 60, true, 1, "a", "b", "c", "d", 0});
    EXPECT_FALSE(writer.Cycle(kDevice, 60, {{"v", 2.0}, {"w", 5.0}}));
    const char* counts[] = {"SELECT count(*) FROM history",      "SELECT count(*) FROM plot_raw",
                            "SELECT count(*) FROM plot_minutes", "SELECT count(*) FROM plot_hours",
                            "SELECT count(*) FROM plot_member",  "SELECT count(*) FROM alarm_log"};
    const std::int64_t before[] = {60, 60, 0, 0, 1, 0};
    for (std::size_t k = 0; k < std::size(counts); ++k) {
        EXPECT_EQ(QueryNumber(path, counts[k]), before[k]) << counts[k];
    }
    failing.armed = false;
    ASSERT_TRUE(writer.Cycle(kDevice, 61, {{"v", 3.0}}));
    const std::int64_t after[] = {62, 62, 1, 1, 2, 1};
    for (std::size_t k = 0; k < std::size(counts); ++k) {
        EXPECT_EQ(QueryNumber(path, counts[k]), after[k]) << counts[k];
    }
    EXPECT_EQ(StoredV(path, "plot_minutes", 0).count, 60);  // not 0, not twice
    EXPECT_EQ(StoredV(path, "plot_minutes", 0).high, 1);
}

TEST(PlotSeries, BadSpansAndPointCountsAreRefusedWithAReason) {
    TempDir dir;
    { HistoryWriter writer(dir / "h.db"); }
    drvhost::HistoryReader reader(dir / "h.db");
    struct Bad {
        std::int64_t from, to;
        int points;
        const char* says;
    };
    // From INT64_MIN to INT64_MAX the length does not fit in 64 bits, so it has to be found too
    // long without a plain subtraction, which would overflow.
    const Bad bad[] = {
        {kEnd, kEnd, 1000, "the span is empty"},
        {kEnd, kEnd - 60, 1000, "the span is empty"},
        {kEnd - kDay * 366 * 2, kEnd, 1000, "longer than the longest allowed"},
        {INT64_MIN, INT64_MAX, 1000, "longer than the longest allowed"},
        {kEnd - kDay, kEnd, 0, "points must be from 2"},
        {kEnd - kDay, kEnd, 100000, "points must be from 2"},
    };
    for (const Bad& request : bad) {
        try {
            reader.Series(kDevice, "v", request.from, request.to, request.points);
            // Reached only when the reader answers instead of throwing.
            ADD_FAILURE() << "answered " << request.from << " to " << request.to;
        } catch (const drvhost::SeriesRefused& refused) {
            EXPECT_NE(std::string(refused.what()).find(request.says), std::string::npos)
                << refused.what();
        }
    }
    // The longest span allowed is answered.
    EXPECT_NO_THROW(reader.Series(kDevice, "v", kEnd - 366 * kDay, kEnd));
}

}  // namespace
}  // namespace e2e
