// A full disk: records wait in memory up to a bound, the oldest dropped
// with their plot and alarm rows and counted, and what still waits is
// stored in order once there is space again. SQLite's page limit on the
// store's own connection stands in for the disk.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/drvhost/store/history_fixture.h"
#include "tests/support/e2e_support.h"
#include "tests/support/other_connection.h"

namespace e2e {
namespace {

// Learns the store's connection from its first transaction, and fills or
// frees the "disk" through it.
struct Disk : drvhost::HistoryStore::Companion {
    sqlite3* db = nullptr;
    void Write(sqlite3* connection, std::int64_t) override { db = connection; }
    void Committed() override {}
    // No page more than the file has now.
    void Fill() const {
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA max_page_count = 1", nullptr, nullptr, nullptr), 0);
    }
    void Free() const {
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA max_page_count = 1073741823", nullptr, nullptr, nullptr),
                  0);
    }
};

// A record as large as the device's, so that each row needs pages.
bool Cycle(HistoryWriter& writer, std::int64_t time) {
    writer.clock.wall = time;
    writer.plots.Stage(7, time, {{"v", static_cast<double>(time)}});
    writer.alarms.Stage({7, time, time % 2 == 0, 1, "a", "b", "c", "d", 0});
    const std::vector<unsigned char> record(5400, static_cast<unsigned char>(time));
    return writer.history.Save(7, time, record.data(), record.size());
}

std::vector<std::int64_t> Column(const std::string& path, const std::string& sql) {
    std::vector<std::int64_t> values;
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &select, nullptr);
    while (sqlite3_step(select) == SQLITE_ROW) values.push_back(sqlite3_column_int64(select, 0));
    sqlite3_finalize(select);
    sqlite3_close(db);
    return values;
}

std::vector<std::int64_t> Range(std::int64_t from, std::int64_t to) {
    std::vector<std::int64_t> times;
    for (std::int64_t t = from; t <= to; ++t) times.push_back(t);
    return times;
}

TEST(FullDisk, WaitingRecordsAreBoundedTheOldestDroppedWithTheirRowsTheRestStoredInOrder) {
    TempDir dir;
    const std::string path = dir / "h.db";
    FakeClock clock;
    std::vector<std::string> said;
    WriterOptions options;
    options.clock = &clock;
    options.maxWaiting = 5;
    options.say = [&](const std::string& line) { said.push_back(line); };
    HistoryWriter writer(path, options);
    Disk disk;
    writer.history.AddCompanion(&disk);
    for (std::int64_t t = 1000; t < 1003; ++t) ASSERT_TRUE(Cycle(writer, t));

    disk.Fill();
    for (std::int64_t t = 1003; t < 1015; ++t) {
        EXPECT_FALSE(Cycle(writer, t));
        // Never more than the bound waits, nor more than it of what rides along.
        EXPECT_LE(writer.history.Pending(), 5u);
        EXPECT_LE(writer.plots.Staged(), 5u);
        EXPECT_LE(writer.alarms.Staged(), 5u);
    }
    EXPECT_NE(writer.history.LastError().find("full"), std::string::npos)
        << writer.history.LastError();
    EXPECT_EQ(writer.history.Pending(), 5u);
    EXPECT_EQ(writer.history.Dropped(), 7u);          // 1003 to 1009
    EXPECT_EQ(writer.history.DroppedWith(), 7u * 2);  // a plot row and an alarm each
    ASSERT_EQ(said.size(), 1u);                       // once while the disk stays full
    EXPECT_NE(said[0].find("the oldest are dropped"), std::string::npos) << said[0];

    disk.Free();
    ASSERT_TRUE(Cycle(writer, 1015));
    EXPECT_EQ(writer.history.Pending(), 0u);
    std::vector<std::int64_t> stored = Range(1000, 1002);
    for (const std::int64_t t : Range(1010, 1015)) stored.push_back(t);
    EXPECT_EQ(Column(path, "SELECT time FROM history ORDER BY id"), stored);
    EXPECT_EQ(Column(path, "SELECT time FROM plot_raw ORDER BY id"), stored);
    EXPECT_EQ(Column(path, "SELECT time FROM alarm_log ORDER BY id"), stored);
    EXPECT_EQ(Column(path, "SELECT length(record) FROM history LIMIT 1"),
              std::vector<std::int64_t>{5400});

    // Full again: said again, and the count goes on.
    disk.Fill();
    for (std::int64_t t = 1016; t < 1023; ++t) EXPECT_FALSE(Cycle(writer, t));
    EXPECT_EQ(writer.history.Dropped(), 9u);
    EXPECT_EQ(said.size(), 2u);
    // At the end what still waits is given up, and counted apart.
    EXPECT_EQ(writer.history.Finish(), 5u);
}

// A companion's rows go only with their own device's records.
TEST(FullDisk, TheDroppedRecordsRowsAreThoseOfItsDevice) {
    TempDir dir;
    const std::string path = dir / "h.db";
    WriterOptions options;
    options.maxWaiting = 2;
    options.busyTimeoutMs = 1;
    HistoryWriter writer(path, options);
    OtherConnection other(path);
    ASSERT_TRUE(other.Run("BEGIN IMMEDIATE"));  // a lock waits as a full disk does
    writer.alarms.Stage({8, 99, true, 1, "a", "b", "c", "d", 0});
    const unsigned char record[] = {1};
    writer.plots.Stage(8, 100, {{"v", 1.0}});
    writer.history.Save(8, 100, record, sizeof record);
    writer.plots.Stage(7, 101, {{"v", 1.0}});
    writer.history.Save(7, 101, record, sizeof record);
    writer.alarms.Stage({8, 102, false, 1, "a", "b", "c", "d", 0});
    writer.plots.Stage(8, 102, {{"v", 1.0}});
    writer.history.Save(8, 102, record, sizeof record);  // drops device 8's record of 100
    EXPECT_EQ(writer.history.Dropped(), 1u);
    EXPECT_EQ(writer.history.DroppedWith(), 2u);  // its plot row and the alarm before it
    EXPECT_EQ(writer.plots.Staged(), 2u);
    EXPECT_EQ(writer.alarms.Staged(), 1u);
    ASSERT_TRUE(other.Run("COMMIT"));
    EXPECT_EQ(writer.history.Finish(), 0u);
    EXPECT_EQ(Column(path, "SELECT time FROM history ORDER BY id"),
              (std::vector<std::int64_t>{101, 102}));
    EXPECT_EQ(Column(path, "SELECT time FROM plot_raw ORDER BY id"),
              (std::vector<std::int64_t>{101, 102}));
    EXPECT_EQ(Column(path, "SELECT time FROM alarm_log ORDER BY id"),
              (std::vector<std::int64_t>{102}));
}

}  // namespace
}  // namespace e2e
