// A wall clock that steps: the time trimming goes by never runs ahead of the
// monotonic clock, so a step forward deletes nothing of the history, its
// plots, its alarm log or the outbox, and a step back misdates nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/drvhost/store/history_fixture.h"
#include "tests/support/e2e_support.h"
#include "tools/drvhost/store/outbox.h"
#include "tools/drvhost/store/plot_schema.h"
#include "tools/drvhost/store/trim_clock.h"

namespace e2e {
namespace {

constexpr std::int64_t kStart = 1800000000;

// What the trim clock gives for a sequence of commits, each after the
// monotonic clock ran `run` seconds and with the wall clock at `wall`.
TEST(TrimClock, NeverRunsAheadOfTheMonotonicClockAndWaitsAtAStartBehindTheRows) {
    struct Step {
        std::int64_t run;
        std::int64_t wall;
        std::optional<std::int64_t> trimAt;
    };
    const struct {
        const char* what;
        std::optional<std::int64_t> newestStored;
        std::vector<Step> steps;
        std::size_t said;  // lines: rows ahead of the measured time are said once
    } kCases[] = {
        {"a clock that keeps time",
         kStart - 10,
         {{1, kStart + 1, kStart + 1}, {5, kStart + 6, kStart + 6}},
         0},
        {"set 100 days ahead for 4 s, then back",
         kStart,
         {{1, kStart + 1, kStart + 1},
          {1, kStart + 2 + 100 * kDay, kStart + 2},
          {3, kStart + 5 + 100 * kDay, kStart + 5},
          {1, kStart + 6, kStart + 6}},
         1},
        {"set back a day: taken, it only keeps more; ahead again: measured from there",
         std::nullopt,
         {{1, kStart + 1 - kDay, kStart + 1 - kDay}, {1, kStart + 2, kStart + 2 - kDay}},
         1},
        // The table holds rows after the clock's now: no trim until the
        // clock reaches them...
        {"start behind the newest row, the clock catches up",
         kStart + 100,
         {{50, kStart + 50, std::nullopt},
          {50, kStart + 100, kStart + 100},
          {1, kStart + 101 + 100 * kDay, kStart + 101}},
         1},
        // ... or the monotonic clock has run the span (here 7 days).
        {"start behind the newest row, the span runs out",
         kStart + 100 * kDay,
         {{7 * kDay - 1, kStart + 7 * kDay - 1, std::nullopt},
          {1, kStart + 7 * kDay, kStart + 7 * kDay},
          {1, kStart + 7 * kDay + 30 * kDay, kStart + 7 * kDay + 1}},
         1},
    };
    for (const auto& test : kCases) {
        SCOPED_TRACE(test.what);
        FakeClock clock;
        clock.wall = kStart;
        std::vector<std::string> said;
        drvhost::TrimClock trim(&clock, 7 * kDay, test.newestStored, "history",
                                [&](const std::string& line) { said.push_back(line); });
        for (const Step& step : test.steps) {
            clock.now += std::chrono::seconds(step.run);
            clock.wall = step.wall;
            EXPECT_EQ(trim.At(step.wall), step.trimAt) << "at wall " << step.wall - kStart;
        }
        EXPECT_EQ(said.size(), test.said);
        for (const std::string& line : said) EXPECT_EQ(line.rfind("history ", 0), 0u) << line;
    }
}

// A history kept `keepDays` days, trimmed by the test's clock.
WriterOptions KeptFor(std::int64_t keepDays, FakeClock& clock,
                      drvhost::TrimClock::Say say = nullptr) {
    WriterOptions options;
    options.keepSeconds = keepDays * kDay;
    options.clock = &clock;
    options.say = std::move(say);
    return options;
}

// Ninety days of history, an hour apart, through a clock that keeps time;
// the alarm raised on the first day stays within the kept span too.
void NinetyDays(HistoryWriter& writer, FakeClock& clock) {
    writer.alarms.Stage({7, kStart - 89 * kDay, true, 1, "a", "b", "c", "d", 0});
    for (std::int64_t t = kStart - 89 * kDay; t <= kStart; t += 3600) {
        KeepTime(clock, t);
        ASSERT_TRUE(writer.Cycle(7, t, {{"v", 1.0}}));
    }
}

std::int64_t Count(const std::string& path, const char* table) {
    return QueryNumber(path, std::string("SELECT count(*) FROM ") + table);
}

TEST(ClockStep, ForwardAHundredDaysForFourSecondsDeletesNothing) {
    TempDir dir;
    const std::string path = dir / "h.db";
    FakeClock clock;
    std::vector<std::string> said;
    HistoryWriter writer(
        path, KeptFor(90, clock, [&](const std::string& line) { said.push_back(line); }));
    NinetyDays(writer, clock);
    const char* kTables[] = {"history", "plot_raw", "plot_minutes", "plot_hours", "alarm_log"};
    std::vector<std::int64_t> before;
    for (const char* table : kTables) before.push_back(Count(path, table));
    ASSERT_GT(before[2], 2000);

    // Set 100 days ahead for 4 s, a cycle each second, then back.
    for (int k = 1; k <= 4; ++k) {
        clock.now += std::chrono::seconds(1);
        clock.wall = kStart + 100 * kDay + k;
        ASSERT_TRUE(writer.Cycle(7, clock.wall, {{"v", 2.0}}));
    }
    clock.now += std::chrono::seconds(1);
    clock.wall = kStart + 5;
    ASSERT_TRUE(writer.Cycle(7, clock.wall, {{"v", 3.0}}));

    EXPECT_EQ(Count(path, "history"), before[0] + 5);
    EXPECT_EQ(QueryNumber(path, "SELECT min(time) FROM history"), kStart - 89 * kDay);
    EXPECT_EQ(Count(path, "alarm_log"), before[4]);
    for (std::size_t k = 2; k < 4; ++k) {
        SCOPED_TRACE(kTables[k]);
        EXPECT_GE(Count(path, kTables[k]), before[k]);  // closed minutes are added, none lost
    }
    EXPECT_EQ(QueryNumber(path, "SELECT min(start) FROM plot_hours"),
              drvhost::PeriodStart(kStart - 89 * kDay, 3600));
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("100 days ahead"), std::string::npos) << said[0];

    // The rows stamped ahead count as stamped now: real time still trims.
    KeepTime(clock, kStart + 2 * kDay);
    ASSERT_TRUE(writer.Cycle(7, clock.wall, {{"v", 4.0}}));
    EXPECT_GE(QueryNumber(path, "SELECT min(time) FROM history"), kStart - 88 * kDay);
    EXPECT_EQ(QueryNumber(path, "SELECT count(*) FROM history WHERE time > " +
                                    std::to_string(kStart + 99 * kDay)),
              4);
}

// Set back 30 days for a while, then forward again: the rows already stored
// keep their times and their minutes, and none is deleted.
TEST(ClockStep, BackwardMisdatesAndDeletesNothingStored) {
    TempDir dir;
    const std::string path = dir / "h.db";
    FakeClock clock;
    HistoryWriter writer(path, KeptFor(90, clock));
    NinetyDays(writer, clock);
    const std::int64_t rows = Count(path, "history");
    const std::int64_t sum = QueryNumber(path, "SELECT sum(time) FROM history");
    const std::int64_t minutes = QueryNumber(path, "SELECT sum(count) FROM plot_minutes");
    const std::int64_t hours = QueryNumber(path, "SELECT sum(start * count) FROM plot_hours");

    // Half past the hour 30 days back: no minute of the stored rows is there.
    const std::int64_t back = kStart - 30 * kDay + 1800;
    for (int k = 0; k < 120; ++k) {
        clock.now += std::chrono::seconds(1);
        clock.wall = back + k;
        ASSERT_TRUE(writer.Cycle(7, clock.wall, {{"v", 2.0}}));
    }
    KeepTime(clock, kStart + 121);
    ASSERT_TRUE(writer.Cycle(7, clock.wall, {{"v", 3.0}}));

    EXPECT_EQ(Count(path, "history"), rows + 121);
    EXPECT_EQ(
        QueryNumber(path, "SELECT sum(time) FROM history WHERE id <= " + std::to_string(rows)),
        sum);
    // The minutes before the step hold what they held, and the minute of the
    // last cycle before it, closed by the step's first, its one cycle; the
    // step's cycles are in minutes of their own.
    const std::string inStep =
        "start >= " + std::to_string(back) + " AND start < " + std::to_string(back + 120);
    EXPECT_EQ(QueryNumber(path, "SELECT sum(count) FROM plot_minutes WHERE NOT (" + inStep + ")"),
              minutes + 1);
    EXPECT_EQ(
        QueryNumber(path, "SELECT count FROM plot_minutes WHERE start = " + std::to_string(kStart)),
        1);
    EXPECT_EQ(QueryNumber(path, "SELECT sum(count) FROM plot_minutes WHERE " + inStep), 120);
    // Hours: that minute's cycle in the hour of kStart, the step's in the
    // hour it was stamped in.
    EXPECT_EQ(QueryNumber(path, "SELECT sum(start * count) FROM plot_hours"),
              hours + kStart + 120 * (kStart - 30 * kDay));
}

// Rows stamped ahead of the clock at start (a run that met a step, stopped
// after the clock went back): nothing is trimmed until the clock reaches
// them or the monotonic clock has run the kept span.
TEST(ClockStep, AStartBehindTheNewestRowTrimsNothingUntilTheSpanHasRun) {
    TempDir dir;
    const std::string path = dir / "h.db";
    {
        FakeClock clock;
        HistoryWriter writer(path, KeptFor(90, clock));
        NinetyDays(writer, clock);
        clock.wall = kStart + 100 * kDay;
        ASSERT_TRUE(writer.Cycle(7, clock.wall, {{"v", 2.0}}));
    }
    FakeClock clock;
    clock.wall = kStart + 30 * kDay;  // the clock back, 30 days after the last real row
    std::vector<std::string> said;
    HistoryWriter writer(
        path, KeptFor(90, clock, [&](const std::string& line) { said.push_back(line); }));
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("nothing is trimmed until"), std::string::npos) << said[0];
    const std::int64_t rows = Count(path, "history");
    ASSERT_TRUE(writer.Cycle(7, clock.wall, {{"v", 3.0}}));
    EXPECT_EQ(Count(path, "history"), rows + 1);  // the old clock's rule would take 30 days

    clock.now += std::chrono::seconds(90 * kDay);
    clock.wall += 90 * kDay;
    ASSERT_TRUE(writer.Cycle(7, clock.wall, {{"v", 3.0}}));
    EXPECT_EQ(QueryNumber(path, "SELECT min(time) FROM history"), kStart + 30 * kDay);
    EXPECT_EQ(said.size(), 1u);
}

drvhost::OutboxMessage Message(int n) {
    return {0, "p/7/document", "m" + std::to_string(n), 1, false};
}

// outboxDays 7: 34 messages queued over six days stay through a step of 8
// days forward for 4 s, whether they ride on the history's commit or not.
TEST(ClockStep, OutboxKeepsItsQueueThroughAStepOfEightDays) {
    for (const bool withHistory : {false, true}) {
        SCOPED_TRACE(withHistory ? "with the history's commits" : "in its own commits");
        TempDir dir;
        const std::string path = dir / "h.db";
        FakeClock clock;
        std::vector<std::string> said;
        HistoryWriter writer(path, KeptFor(0, clock));
        drvhost::Outbox outbox(
            path, {0, 7 * kDay}, [&](const std::string& line) { said.push_back(line); }, &clock);
        writer.history.AddCompanion(&outbox);
        drvhost::OutboxQueue queue(path);
        int n = 0;
        const auto write = [&] {
            outbox.Stage(Message(++n));
            if (withHistory) return writer.Cycle(7, clock.wall, {});
            return outbox.WriteNow(clock.wall);
        };
        for (int k = 0; k < 34; ++k) {
            KeepTime(clock, kStart - 6 * kDay + std::int64_t{k} * 4 * 3600);
            ASSERT_TRUE(write());
        }
        for (int k = 1; k <= 4; ++k) {
            clock.now += std::chrono::seconds(1);
            clock.wall = kStart + 8 * kDay + k;
            ASSERT_TRUE(write());
        }
        clock.now += std::chrono::seconds(1);
        clock.wall = kStart + 5;
        ASSERT_TRUE(write());
        EXPECT_EQ(queue.Count(), 39);
        EXPECT_EQ(queue.DroppedTotal(), 0);
        EXPECT_EQ(outbox.TakeDropped(), 0);
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0].rfind("outbox ", 0), 0u) << said[0];
    }
}

}  // namespace
}  // namespace e2e
