// Alarm log: rows in the history's transaction, newest first, per device.
#include <gtest/gtest.h>

#include "tests/drvhost/store/history_fixture.h"
#include "tests/support/e2e_support.h"
#include "tests/support/other_connection.h"
#include "tools/drvhost/store/history_reader.h"

namespace e2e {
namespace {

// Makes the alarm changes that both tests stage on a HistoryWriter, whose Cycle then saves a
// history row and commits the staged changes with it. The first test blocks that commit with a
// second connection, and the second reads the committed rows back through a HistoryReader. The
// last field is derived from the time, 100 % 7 = 2, so that a row can be checked against its own
// time.
drvhost::AlarmEntry Change(std::uint32_t dataId, std::int64_t time, bool raised,
                           const std::string& name) {
    return {dataId, time, raised, 2, "id-" + name, name, "= 1", "", static_cast<int>(time % 7)};
}

TEST(AlarmLog, ChangesAreStoredWithTheHistoryRowOrNotAtAll) {
    TempDir dir;
    const std::string path = dir / "h.db";
    // The 1 ms busy timeout makes the save under the lock fail at once instead of waiting.
    HistoryWriter writer(path, 0, 7200, 1);
    OtherConnection other(path);

    writer.alarms.Stage(Change(7, 100, true, "过压"));
    ASSERT_TRUE(other.Run("BEGIN IMMEDIATE"));
    EXPECT_FALSE(writer.Cycle(7, 100, {{"v", 1.0}}));
    ASSERT_TRUE(other.Run("COMMIT"));
    EXPECT_EQ(QueryNumber(path, "SELECT count(*) FROM history"), 0);
    EXPECT_EQ(QueryNumber(path, "SELECT count(*) FROM alarm_log"), 0);
    EXPECT_EQ(writer.alarms.Staged(), 1u);

    // The next cycle writes what waited as well as its own: two history rows, 100 and 101, and two
    // alarm rows.
    writer.alarms.Stage(Change(7, 101, false, "过压"));
    ASSERT_TRUE(writer.Cycle(7, 101, {{"v", 1.0}}));
    EXPECT_EQ(QueryNumber(path, "SELECT count(*) FROM history"), 2);
    EXPECT_EQ(QueryNumber(path, "SELECT count(*) FROM alarm_log"), 2);
    EXPECT_EQ(writer.alarms.Staged(), 0u);
}

TEST(AlarmLog, RecentGivesTheNewestFirstOfAllDevicesOrOne) {
    TempDir dir;
    const std::string path = dir / "h.db";
    {
        HistoryWriter writer(path);
        writer.alarms.Stage(Change(7, 100, true, "过压"));
        // Device 8 has no cycle of its own here; its change is committed with device 7's.
        writer.alarms.Stage(Change(8, 101, true, "断路"));
        ASSERT_TRUE(writer.Cycle(7, 101, {}));
        writer.alarms.Stage(Change(7, 102, false, "过压"));
        ASSERT_TRUE(writer.Cycle(7, 102, {}));
    }
    // The writer's scope has ended, so the rows come from the file and not from its memory.
    drvhost::HistoryReader reader(path);
    const auto all = reader.RecentAlarms(10);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].time, 102);
    EXPECT_FALSE(all[0].raised);
    EXPECT_EQ(all[1].dataId, 8u);
    EXPECT_EQ(all[2].time, 100);
    EXPECT_TRUE(all[2].raised);
    // The call's arguments come back as they were given.
    EXPECT_EQ(all[2].level, 2);
    EXPECT_EQ(all[2].a, "id-过压");
    EXPECT_EQ(all[2].b, "过压");
    EXPECT_EQ(all[2].c, "= 1");
    EXPECT_EQ(all[2].d, "");
    EXPECT_EQ(all[2].seq, 100 % 7);

    const auto two = reader.RecentAlarms(2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1].dataId, 8u);
    const auto ofSeven = reader.RecentAlarms(10, 7u);
    ASSERT_EQ(ofSeven.size(), 2u);
    EXPECT_EQ(ofSeven[0].time, 102);
    EXPECT_EQ(ofSeven[1].time, 100);
    EXPECT_TRUE(reader.RecentAlarms(10, 9u).empty());
}

}  // namespace
}  // namespace e2e
