// The history file: records per data id, records that meet a lock, the kept span.
#include <gtest/gtest.h>

#include "tests/drvhost/store/history_fixture.h"
#include "tests/support/e2e_support.h"
#include "tests/support/other_connection.h"
#include "tools/common/command_line.h"
#include "tools/drvhost/store/history_store.h"

namespace e2e {
namespace {

// Closing the first store before the second opens means that whatever Newest gives was read back
// from the file, not from memory.
TEST(HistoryStore, KeepsRecordsPerDataIdAndGivesTheNewest) {
    TempDir dir;
    const unsigned char first[] = {1, 2, 3};
    const unsigned char second[] = {4, 5};
    const unsigned char other[] = {9};
    {
        drvhost::HistoryStore store(dir / "h.db");
        store.Save(7, 100, first, sizeof first);
        store.Save(7, 100, second, sizeof second);  // same second: the later row wins
        store.Save(8, 200, other, sizeof other);
        // An empty record is a row too, and does not hold up the ones after it.
        EXPECT_TRUE(store.Save(9, 300, first, 0));
        EXPECT_TRUE(store.Save(10, 300, other, sizeof other));
    }
    drvhost::HistoryStore reopened(dir / "h.db");
    const auto newest = reopened.Newest(7);
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ(newest->time, 100);
    EXPECT_EQ(newest->bytes, (std::vector<unsigned char>{4, 5}));
    EXPECT_EQ(reopened.Newest(8)->bytes, (std::vector<unsigned char>{9}));
    // A stored empty record gives a value without bytes, while an id that was never saved (11,
    // below) gives no value at all. Callers must keep the two apart.
    EXPECT_TRUE(reopened.Newest(9)->bytes.empty());
    EXPECT_EQ(reopened.Newest(10)->bytes, (std::vector<unsigned char>{9}));
    EXPECT_FALSE(reopened.Newest(11).has_value());
}

TEST(HistoryStore, RecordsThatMeetALockWaitAndAreStoredInOrderWithTheNext) {
    TempDir dir;
    const unsigned char record[] = {1, 2, 3};
    drvhost::HistoryStore::Settings settings;
    // A locked Save gives up after 1 ms instead of waiting out the default timeout.
    settings.busyTimeoutMs = 1;
    drvhost::HistoryStore store(dir / "h.db", settings);
    OtherConnection other(dir / "h.db");

    // BEGIN IMMEDIATE takes SQLite's write lock at once, without a write of its own, so the
    // store's transactions fail until the COMMIT.
    ASSERT_TRUE(other.Run("BEGIN IMMEDIATE"));
    EXPECT_FALSE(store.Save(7, 100, record, sizeof record));
    EXPECT_FALSE(store.Save(7, 101, record, sizeof record));
    EXPECT_EQ(store.LastError(), "database is locked");
    EXPECT_EQ(store.Pending(), 2u);
    ASSERT_TRUE(other.Run("COMMIT"));
    // Releasing the lock stores nothing by itself: 100 and 101 stay in the store's memory until
    // the next Save takes them along.
    EXPECT_TRUE(other.Times().empty());

    EXPECT_TRUE(store.Save(7, 102, record, sizeof record));
    EXPECT_EQ(store.Pending(), 0u);
    EXPECT_EQ(other.Times(), (std::vector<std::int64_t>{100, 101, 102}));

    // At the end a record still locked out is given up and counted.
    ASSERT_TRUE(other.Run("BEGIN IMMEDIATE"));
    EXPECT_FALSE(store.Save(7, 103, record, sizeof record));
    EXPECT_EQ(store.Finish(), 1u);
    ASSERT_TRUE(other.Run("COMMIT"));
    // The record given up is forgotten as well as counted, so a second Finish has nothing left and
    // 103 never reaches the table.
    EXPECT_EQ(store.Finish(), 0u);
    EXPECT_EQ(other.Times().size(), 3u);
}

TEST(HistoryStore, RowsOlderThanTheKeptSpanGoWithTheCommitOfANewRecord) {
    TempDir dir;
    const unsigned char record[] = {1};
    FakeClock clock;
    drvhost::HistoryStore::Settings settings;
    settings.keepSeconds = 100;
    settings.clock = &clock;
    drvhost::HistoryStore store(dir / "h.db", settings);
    OtherConnection other(dir / "h.db");
    const auto save = [&](std::int64_t time) {
        // The clock moves before the Save, since the kept span is measured by the clock and not by
        // the record's time alone.
        KeepTime(clock, time);
        store.Save(7, time, record, sizeof record);
    };
    // At 1100 the row of 1000 is exactly 100 s old and still stays: a row goes only once it is
    // older than the span.
    for (const std::int64_t time : {1000, 1050, 1100}) save(time);
    EXPECT_EQ(other.Times(), (std::vector<std::int64_t>{1000, 1050, 1100}));
    save(1101);  // 1000 is now 101 s older
    EXPECT_EQ(other.Times(), (std::vector<std::int64_t>{1050, 1100, 1101}));

    // A store that keeps every row deletes none.
    drvhost::HistoryStore keepsAll(dir / "h.db");
    keepsAll.Save(7, 5000, record, sizeof record);
    // The three rows left plus 5000; with a span of 100 s the old ones would have gone.
    EXPECT_EQ(other.Times().size(), 4u);
}

TEST(HistoryStore, RefusesAFileThatIsNoDatabase) {
    TempDir dir;
    // The file must have content: SQLite takes an empty file for a new database.
    WriteText(dir / "h.db", std::string(4096, 'x'));
    try {
        drvhost::HistoryStore store(dir / "h.db");
        // Without this the test would pass if the constructor threw nothing.
        ADD_FAILURE() << "opened";
    } catch (const tools::UsageError& error) {
        EXPECT_NE(std::string(error.what()).find("history " + (dir / "h.db")), std::string::npos);
    }
}

}  // namespace
}  // namespace e2e
