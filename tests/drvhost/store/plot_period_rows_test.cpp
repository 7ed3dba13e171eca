// A device's minute and hour as one row: its encoding, several members in one
// row, and a file written before, whose per-member rows still draw its plots.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/drvhost/store/history_fixture.h"
#include "tests/support/e2e_support.h"
#include "tools/drvhost/store/history_reader.h"
#include "tools/drvhost/store/plot_period_values.h"
#include "tools/drvhost/store/plot_schema.h"
#include "tools/drvhost/store/plot_values.h"

namespace e2e {
namespace {

using drvhost::PeriodStart;
using drvhost::PlotSummary;

// Folds the values through the same Add that the expected periods use; an empty list leaves the
// summary as constructed.
PlotSummary SummaryOf(std::initializer_list<double> values) {
    PlotSummary summary;
    for (const double value : values) summary.Add(value);
    return summary;
}

// Low and high must match exactly, so the tests use values that a float holds without loss (0.1F,
// not 0.1). The mean may differ by one part in ten million, and totals are compared through it. A
// mean of 0 leaves no tolerance.
void ExpectSummary(const PlotSummary& got, const PlotSummary& want) {
    EXPECT_EQ(got.count, want.count);
    // Stops here for an empty summary, whose mean would divide by zero.
    if (want.count == 0) return;
    EXPECT_EQ(got.low, want.low);
    EXPECT_EQ(got.high, want.high);
    const double mean = want.total / static_cast<double>(want.count);
    EXPECT_NEAR(got.total / static_cast<double>(got.count), mean, std::fabs(mean) * 1e-7);
}

TEST(PlotPeriodValues, RowsKeepEachMembersSummaryInFewBytes) {
    struct Case {
        const char* name;
        std::vector<PlotSummary> summaries;
        std::size_t valsBytes, countsBytes;
    };
    // A member takes 5 bytes when its values are all equal and at most 13 here. In the last case
    // six members are flat (6 * 5), {-3, 4} and the 1e30 pair take 13 each and {8, 9} takes 11.
    // Only {5} has a count of 1 where the others have 2, and that alone makes the counts blob
    // non-empty.
    const Case cases[] = {
        {"none", {}, 0, 0},
        {"one flat", {SummaryOf({230.5, 230.5})}, 5, 0},
        {"near values share their high bytes", {SummaryOf({230.25, 230.75})}, 9, 0},
        {"far values take whole floats", {SummaryOf({1, 2, 6})}, 13, 0},
        {"nine, mixed, one counted apart",
         {SummaryOf({1, 1}), SummaryOf({-3, 4}), SummaryOf({0.1F, 0.1F}), SummaryOf({5}),
          SummaryOf({1e30F, -1e30F}), SummaryOf({7, 7}), SummaryOf({2, 2}), SummaryOf({8, 9}),
          SummaryOf({-0.5, -0.5})},
         6 * 5 + 13 + 13 + 11,
         8},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const drvhost::PeriodBlobs blobs = drvhost::EncodePeriod(test.summaries);
        EXPECT_EQ(blobs.vals.size(), test.valsBytes);
        EXPECT_EQ(blobs.counts.size(), test.countsBytes);
        // The view is made of pointers into blobs, which must stay alive and unchanged while it is
        // used.
        const drvhost::PeriodView view{blobs.count, blobs.vals.data(), blobs.vals.size(),
                                       blobs.counts.data(), blobs.counts.size()};
        const std::vector<PlotSummary> all = drvhost::DecodePeriod(view, test.summaries.size());
        ASSERT_EQ(all.size(), test.summaries.size());
        for (std::size_t k = 0; k < all.size(); ++k) {
            SCOPED_TRACE(k);
            ExpectSummary(all[k], test.summaries[k]);
            // Entries differ in length, so member k's place follows from the entries before it.
            // Reading one member alone must find the same summary as decoding the whole row.
            ExpectSummary(drvhost::DecodePeriodMember(view, all.size(), k), test.summaries[k]);
        }
        // A blob cut short gives counts of 0 past its end, never a read beyond it.
        if (!blobs.vals.empty()) {
            // One byte less leaves the last member's entry incomplete. At least one summary exists
            // here, as vals is not empty, so size() - 1 below cannot wrap around.
            const drvhost::PeriodView cut{blobs.count, blobs.vals.data(), blobs.vals.size() - 1,
                                          nullptr, 0};
            const std::size_t last = test.summaries.size() - 1;
            EXPECT_EQ(drvhost::DecodePeriod(cut, test.summaries.size())[last].count, 0);
            EXPECT_EQ(drvhost::DecodePeriodMember(cut, test.summaries.size(), last).count, 0);
        }
    }
    // Three ids at 4 bytes each make the 12. The last is the largest 32-bit unsigned value and
    // must come back positive, not as -1.
    EXPECT_EQ(
        drvhost::DecodeMemberList(drvhost::EncodeMemberList({3, 70000, 4294967295}).data(), 12),
        (std::vector<std::int64_t>{3, 70000, 4294967295}));
}

// Several members' values over three minutes, each member's own count.
struct PeriodsSeen {
    std::map<std::string, std::map<std::int64_t, PlotSummary>> byMember;  // by period start
    void Add(const std::string& member, std::int64_t time, double value, std::int64_t period) {
        // The first value of a member or period creates its empty summary, so a period without
        // values has no entry and no bucket is expected for it.
        byMember[member][PeriodStart(time, period)].Add(value);
    }
};

TEST(PlotPeriodRows, ARowADeviceAndMinuteHoldsEachMembersMinMaxAndMean) {
    TempDir dir;
    const std::string path = dir / "h.db";
    constexpr std::int64_t kStart = 1800000000;  // a whole hour
    PeriodsSeen minutes, hours;
    {
        WriterOptions options;
        options.rawKeepSeconds = 1;  // closed minutes are read from their rows
        HistoryWriter writer(path, options);
        // The end is inclusive: a minute closes when a cycle of a later one arrives, so the cycle
        // at kStart + 180 is what closes the third.
        for (std::int64_t t = kStart; t <= kStart + 180; ++t) {
            // Quarter steps from 0 to 3 are exact as floats and vary enough that low, high and
            // mean differ.
            std::vector<drvhost::NumericMember> members = {
                {"电流", static_cast<double>((t * 7) % 13) * 0.25},
                {"频率", 50.0},
            };
            // The set of members changes within a minute: "late" has 30 values in the first one,
            // and "gone" has 60, then 40, then no bucket in the third.
            if (t >= kStart + 30) members.push_back({"late", -static_cast<double>(t % 5)});
            if (t < kStart + 100) members.push_back({"gone", 1.5});
            // Cycle takes its members by value, so the vector is still whole for the loop below.
            ASSERT_TRUE(writer.Cycle(7, t, members));
            // Another device in the same minutes, with other members.
            ASSERT_TRUE(writer.Cycle(8, t, {{"电流", 99.0}}));
            if (t == kStart + 180) break;  // opens the fourth minute only
            for (const auto& member : members) {
                minutes.Add(member.name, t, member.value, 60);
                hours.Add(member.name, t, member.value, 3600);
            }
        }
    }
    // One row for each closed minute, however many members it has; the fourth minute is still open
    // and has none.
    EXPECT_EQ(QueryNumber(path, "SELECT count(*) FROM plot_minutes WHERE data_id = 7"), 3);
    // The hour has its row already although it is far from over: it holds the minutes closed so
    // far.
    EXPECT_EQ(QueryNumber(path, "SELECT count(*) FROM plot_hours WHERE data_id = 7"), 1);
    EXPECT_EQ(QueryNumber(path, "SELECT count(*) FROM plot_minutes WHERE data_id = 8"), 3);

    drvhost::HistoryReader reader(path);
    for (const auto& [member, periods] : minutes.byMember) {
        SCOPED_TRACE(member);
        const auto series = reader.Series(7, member, kStart, kStart + 179, 1000);
        EXPECT_EQ(series.bucketSeconds, 60);
        ASSERT_EQ(series.buckets.size(), periods.size());
        auto want = periods.begin();
        for (const drvhost::SeriesBucket& bucket : series.buckets) {
            EXPECT_EQ(bucket.time, want->first);
            // A bucket gives the mean, so the total is rebuilt as mean times count to fill a
            // PlotSummary.
            ExpectSummary({bucket.min, bucket.max, bucket.mean * static_cast<double>(bucket.count),
                           bucket.count},
                          want->second);
            // Walking both in step is sound because their sizes were asserted equal and the map is
            // ordered by period start.
            ++want;
        }
        // With at most 2 points asked for an hour, the reader answers from hours instead of
        // minutes. The expected count of "频率" is 180: the cycle at kStart + 180 belongs to the
        // open minute and is left out.
        const auto hour = reader.Series(7, member, kStart, kStart + 3600, 2);
        EXPECT_EQ(hour.bucketSeconds, 3600);
        ASSERT_EQ(hour.buckets.size(), 1u);
        const drvhost::SeriesBucket& only = hour.buckets.front();
        ExpectSummary({only.min, only.max, only.mean * static_cast<double>(only.count), only.count},
                      hours.byMember[member][kStart]);
    }
    // Device 8 has a member of the same name; device 7's values, at most 3.0, must not mix with
    // its 99.0.
    const auto other = reader.Series(8, "电流", kStart, kStart + 179, 1000);
    ASSERT_EQ(other.buckets.size(), 3u);
    EXPECT_EQ(other.buckets[1].max, 99.0);
}

// The plot tables as a file of the previous layout has them.
constexpr const char* kOldTables =
    "CREATE TABLE plot_member (id INTEGER PRIMARY KEY AUTOINCREMENT, data_id INTEGER NOT NULL,"
    " name TEXT NOT NULL, UNIQUE (data_id, name));"
    "CREATE TABLE plot_raw (id INTEGER PRIMARY KEY AUTOINCREMENT, data_id INTEGER NOT NULL,"
    " time INTEGER NOT NULL, vals BLOB NOT NULL);"
    "CREATE INDEX plot_raw_by_time ON plot_raw (data_id, time);"
    "CREATE TABLE plot_minute (member_id INTEGER NOT NULL, start INTEGER NOT NULL,"
    " low REAL NOT NULL, high REAL NOT NULL, total REAL NOT NULL, count INTEGER NOT NULL,"
    " PRIMARY KEY (member_id, start)) WITHOUT ROWID;"
    "CREATE TABLE plot_hour (member_id INTEGER NOT NULL, start INTEGER NOT NULL,"
    " low REAL NOT NULL, high REAL NOT NULL, total REAL NOT NULL, count INTEGER NOT NULL,"
    " PRIMARY KEY (member_id, start)) WITHOUT ROWID;"
    "CREATE TABLE plot_device (data_id INTEGER PRIMARY KEY, closed_raw_id INTEGER NOT NULL);"
    "INSERT INTO plot_member (data_id, name) VALUES (7, 'v'), (7, 'w');";

// Whole numbers from 0 to 10, which survive both the float of a raw row and the six decimals of
// std::to_string.
double OldValue(std::int64_t time) {
    return static_cast<double>(time % 11);
}

// An hour of minutes (a cycle each second) of members v (id 1, OldValue) and
// w (id 2, 4.0) in per-member rows, and the first 30 s of the next minute in
// raw rows, not yet closed.
void WriteOldFile(const std::string& path, PeriodsSeen& minutes) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, kOldTables, nullptr, nullptr, nullptr), SQLITE_OK);
    // One transaction for all the rows, so that they cost a single commit.
    std::string sql = "BEGIN;";
    PlotSummary hour;
    for (std::int64_t start = 0; start < 3600; start += 60) {
        PlotSummary v;
        for (std::int64_t t = start; t < start + 60; ++t) {
            v.Add(OldValue(t));
            minutes.Add("v", t, OldValue(t), 60);
            minutes.Add("w", t, 4.0, 60);
        }
        hour.Merge(v);
        // Member 2 is constant, so its row is written out: 60 values of 4 total 240, and 14400 for
        // the hour's 3600.
        sql += "INSERT INTO plot_minute VALUES (1, " + std::to_string(start) + ", " +
               std::to_string(v.low) + ", " + std::to_string(v.high) + ", " +
               std::to_string(v.total) + ", 60), (2, " + std::to_string(start) +
               ", 4, 4, 240, 60);";
    }
    sql += "INSERT INTO plot_hour VALUES (1, 0, " + std::to_string(hour.low) + ", " +
           std::to_string(hour.high) + ", " + std::to_string(hour.total) +
           ", 3600), (2, 0, 4, 4, 14400, 3600);";
    // These 30 values are not added to minutes, and plot_device gets no row, so nothing marks them
    // as closed. The caller adds them once a run has closed their minute.
    for (std::int64_t t = 3600; t < 3630; ++t) {
        // Member 1's value, member 2's 4.0: little-endian id and float.
        const std::vector<unsigned char> blob =
            drvhost::EncodePlotValues({{1, static_cast<float>(OldValue(t))}, {2, 4.0F}});
        std::string hex;
        // SQLite's X'...' literal takes two digits a byte, the high half first: 4.0F, stored as 00
        // 00 80 40, becomes 00008040.
        for (const unsigned char byte : blob) {
            static const char kDigits[] = "0123456789ABCDEF";
            hex += kDigits[byte >> 4];
            hex += kDigits[byte & 15];
        }
        sql += "INSERT INTO plot_raw (data_id, time, vals) VALUES (7, " + std::to_string(t) +
               ", X'" + hex + "');";
    }
    sql += "COMMIT;";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

void ExpectSeries(drvhost::HistoryReader& reader, const std::string& member, std::int64_t from,
                  std::int64_t to, const std::map<std::int64_t, PlotSummary>& want) {
    SCOPED_TRACE(member + " " + std::to_string(from) + " to " + std::to_string(to));
    const auto series = reader.Series(7, member, from, to, 1000);
    EXPECT_EQ(series.bucketSeconds, 60);
    std::map<std::int64_t, PlotSummary> got;
    for (const drvhost::SeriesBucket& bucket : series.buckets) {
        got[bucket.time] = {bucket.min, bucket.max, bucket.mean * static_cast<double>(bucket.count),
                            bucket.count};
    }
    std::map<std::int64_t, PlotSummary> expected;
    for (const auto& [start, summary] : want) {
        // A minute counts as soon as the range touches it: from 3010 would still expect the one
        // that starts at 3000.
        if (start >= PeriodStart(from, 60) && start <= to) expected[start] = summary;
    }
    ASSERT_EQ(got.size(), expected.size());
    for (const auto& [start, summary] : expected) {
        SCOPED_TRACE(start);
        // A start missing from got yields an empty summary here, which then fails on its count.
        ExpectSummary(got[start], summary);
    }
}

TEST(PlotPeriodRows, AFileOfThePerMemberLayoutStillDrawsItsPlotsAndAgesOut) {
    TempDir dir;
    const std::string path = dir / "h.db";
    PeriodsSeen minutes;
    WriteOldFile(path, minutes);
    {
        // Read as it is, before any run has opened it.
        drvhost::HistoryReader reader(path);
        // The file has no plot_minutes or plot_hours table yet, so the reader must manage with the
        // old tables alone.
        ExpectSeries(reader, "v", 0, 3599, minutes.byMember["v"]);
        // The raw row of 3600 lies in this range too, but its minute is not closed, so only the
        // first hour gives a bucket.
        const auto hour = reader.Series(7, "v", 0, 3600, 2);
        ASSERT_EQ(hour.buckets.size(), 1u);
        EXPECT_EQ(hour.buckets[0].count, 3600);
    }
    {
        // A run goes on from it: the open minute's raw rows close into the
        // device's row with the run's own cycles.
        HistoryWriter writer(path);
        // The cycle at 3660 closes the minute of 3600, half old raw rows and half this run's, and
        // the one at 3720 closes the minute of 3660.
        for (std::int64_t t = 3630; t <= 3720; ++t) {
            ASSERT_TRUE(writer.Cycle(7, t, {{"v", OldValue(t)}, {"w", 4.0}}));
            if (t == 3720) break;
            minutes.Add("v", t, OldValue(t), 60);
            minutes.Add("w", t, 4.0, 60);
        }
    }
    for (std::int64_t t = 3600; t < 3630; ++t) {
        minutes.Add("v", t, OldValue(t), 60);
        minutes.Add("w", t, 4.0, 60);
    }
    // The old table keeps its 60 minutes of two members and gains nothing; the two minutes closed
    // by the run are in the new table.
    EXPECT_EQ(QueryNumber(path, "SELECT count(*) FROM plot_minute"), 120);
    EXPECT_EQ(QueryNumber(path, "SELECT count(*) FROM plot_minutes"), 2);
    {
        drvhost::HistoryReader reader(path);
        for (const char* member : {"v", "w"}) {
            // The range crosses from one layout into the other, and the series must join without a
            // gap or a minute given twice.
            ExpectSeries(reader, member, 0, 3719, minutes.byMember[member]);
            ExpectSeries(reader, member, 3000, 3719, minutes.byMember[member]);
        }
        // The first hour comes from the old file's row, the second from the run: 3600 to 3719 make
        // 120 values, without the open minute of 3720.
        const auto hours = reader.Series(7, "v", 0, 7199, 2);
        ASSERT_EQ(hours.buckets.size(), 2u);
        EXPECT_EQ(hours.buckets[0].count, 3600);
        EXPECT_EQ(hours.buckets[1].count, 120);
    }
    {
        // Its rows are trimmed by the minutes' kept span like the new ones.
        WriterOptions options;
        options.keepSeconds = 600;
        options.minuteKeepSeconds = 1800;
        HistoryWriter writer(path, options);
        // The last cycle, at 3780, closes the minute of 3720 and so adds the third row to the new
        // table.
        for (std::int64_t t = 3721; t <= 3780; ++t) {
            ASSERT_TRUE(writer.Cycle(7, t, {{"v", 1.0}, {"w", 4.0}}));
        }
    }
    // Trimmed at 3780: minutes that start from 3780 - 1800 on are kept.
    EXPECT_EQ(QueryNumber(path, "SELECT min(start) FROM plot_minute"), 1980);
    // The minutes from 1980 to 3540 are 27, each with a row for both members: 54.
    EXPECT_EQ(QueryNumber(path, "SELECT count(*) FROM plot_minute"), 2 * (3600 - 1980) / 60);
    EXPECT_EQ(QueryNumber(path, "SELECT count(*) FROM plot_minutes"), 3);
    // Both members' hour rows stay, since the hours have a kept span of their own, left at its
    // default here.
    EXPECT_EQ(QueryNumber(path, "SELECT count(*) FROM plot_hour"), 2);
}

}  // namespace
}  // namespace e2e
