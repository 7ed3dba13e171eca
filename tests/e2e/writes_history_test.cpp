// Register writes reach the simulator and report their outcome; a restart
// with history restores the newest record of the device.
#include <sqlite3.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "history_rows.h"
#include "tests/support/e2e_support.h"

namespace e2e {
namespace {

// One row of the table below: the argument given to --write, then what the simulator must have
// logged, the outcome text and exit status expected of the host, and the texts the document must
// show afterwards. An empty states list checks no text.
struct WriteCase {
    const char* what;
    const char* write;
    int function;
    int start;
    std::vector<int> values;
    const char* outcome;
    int status;                                               // 0 when acknowledged, 1 when not
    std::vector<std::pair<const char*, const char*>> states;  // read back in the first cycle
};

// googletest finds this by argument-dependent lookup and names the case in its messages; without
// it a failing case would be shown as raw bytes.
void PrintTo(const WriteCase& c, std::ostream* out) {
    *out << c.what;
}

class WriteOverTheLine : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteOverTheLine, ReachesTheSimulatorAndReportsItsOutcome) {
    const WriteCase& c = GetParam();
    TempDir dir;
    Simulator simulator(dir, {"--static"});
    // One cycle follows the write, so the registers just written are polled once and show up in
    // the document.
    const HostRun run = RunHost(
        dir, {"--port", simulator.Port(), "--write", c.write, "--cycles", "1", "--timeout", "300"});
    ASSERT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.outcome), std::string::npos) << run.err;

    const auto log = simulator.Log();
    ASSERT_FALSE(log.empty());
    // The write has to be the first entry of the simulator's log; anything logged ahead of it
    // would fail these comparisons.
    EXPECT_EQ(log[0]["function"].asInt(), c.function);
    EXPECT_EQ(log[0]["start"].asInt(), c.start);
    Json::Value values(Json::arrayValue);
    for (int value : c.values) values.append(value);
    EXPECT_EQ(log[0]["values"], values);

    // The write is logged as the device asked for it, before the first read.
    ASSERT_FALSE(run.events.empty());
    const Json::Value& asked = run.events[0];
    // The number of values selects the event: "4097=3" must appear as write_register, "4097=1,0,3"
    // as write_registers with [1,0,3] as its third argument. The value of a single write is
    // covered by the simulator's log above.
    if (c.values.size() == 1) {
        EXPECT_EQ(asked["event"].asString(), "write_register");
    } else {
        EXPECT_EQ(asked["event"].asString(), "write_registers");
        EXPECT_EQ(asked["args"][2], values);
    }
    EXPECT_EQ(asked["args"][0].asInt(), c.start);

    // A refused write must not stop the cycle: the case outside the map also expects exactly one
    // document. The assertion guards the index on the next line.
    ASSERT_EQ(run.Documents().size(), 1u);
    const Json::Value document = run.Documents()[0]["doc"];
    // A name missing from the document reads as null, whose text is empty, so it fails against the
    // expected text instead of passing unnoticed.
    for (const auto& [name, text] : c.states) EXPECT_EQ(document[name].asString(), text) << name;
}

// In the block case 4097=1, 4098=0 and 4099=3 must read back as 告警, 正常 and 分闸 in that order. The
// names become part of the test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    SingleAndBlock, WriteOverTheLine,
    ::testing::Values(WriteCase{"single",
                                "4097=3",
                                6,
                                4097,
                                {3},
                                "outcome 1 (acknowledged)",
                                0,
                                {{"A路进线总开关状态", "分闸"}}},
                      WriteCase{"block",
                                "4097=1,0,3",
                                16,
                                4097,
                                {1, 0, 3},
                                "outcome 1 (acknowledged)",
                                0,
                                {{"A路进线总开关状态", "告警"},
                                 {"A路进线防雷器状态", "正常"},
                                 {"B路进线总开关状态", "分闸"}}},
                      // Outside the register map: the slave answers with an exception.
                      WriteCase{
                          "outside_the_map",
                          "5000=1",
                          6,
                          5000,
                          {1},
                          "outcome -1 (no reply evaluated); write 5000 = 1: exception reply 2",
                          1,
                          {}}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.what); });

// The runs share one database and build on each other: the first fills it, the second restores
// from it, the third asks for another data id, and the last meets an altered row. Their order
// cannot be changed.
TEST(HistoryAcrossRestarts, NewestRecordOfTheDataIdIsRestored) {
    TempDir dir;
    Simulator simulator(dir, {"--static"});
    const std::string history = dir / "history.db";
    const HostRun first = RunHost(dir, {"--port", simulator.Port(), "--history", history,
                                        "--data-id", "17", "--cycles", "2", "--interval", "0.01"});
    ASSERT_EQ(first.status, 0) << first.err;
    const auto saved = first.Named("SaveDeviceHistory");
    // Two cycles give two saves, and the last of them is the record that the next run has to bring
    // back.
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(first.err.find("restored"), std::string::npos);
    const auto stored = FromHex(saved.back()["args"][0].asString());

    ASSERT_EQ(HistoryRows(history), 2);
    // With no cycles nothing is polled, so the one SendSP and the one document expected below can
    // only come from the restore.
    const HostRun second = RunHost(dir, {"--port", simulator.Port(), "--history", history,
                                         "--data-id", "17", "--cycles", "0"});
    ASSERT_EQ(second.status, 0) << second.err;
    // The device saves what it restores; that save is no new row.
    EXPECT_EQ(second.Named("SaveDeviceHistory").size(), 1u);
    EXPECT_EQ(HistoryRows(history), 2);
    EXPECT_NE(second.err.find("restored the record of"), std::string::npos);
    const auto sent = second.Named("SendSP");
    ASSERT_EQ(sent.size(), 1u);
    const auto restored = FromHex(sent[0]["args"][1].asString());
    // Asserted before iterators into the record are formed. Of the 221 bytes the first 214 are
    // compared, which leaves the 7 bytes of the time record out.
    ASSERT_EQ(restored.size(), 221u);
    // Everything but the time record, which the completion stamps anew.
    EXPECT_EQ(std::vector<unsigned char>(restored.begin(), restored.begin() + 214),
              std::vector<unsigned char>(stored.begin(), stored.begin() + 214));
    ASSERT_EQ(second.Documents().size(), 1u);
    // Cycle 0 marks a document made before any polling.
    EXPECT_EQ(second.Documents()[0]["cycle"].asInt(), 0);
    EXPECT_EQ(second.Documents()[0]["doc"]["A路进线-A相电压"],
              first.Documents().back()["doc"]["A路进线-A相电压"]);

    // Another data id has no history of its own.
    const HostRun other = RunHost(dir, {"--port", simulator.Port(), "--history", history,
                                        "--data-id", "18", "--cycles", "0"});
    ASSERT_EQ(other.status, 0) << other.err;
    EXPECT_TRUE(other.Named("SendSP").empty());

    // A row whose record carries another data id is not restored.
    HistoryRows(history,
                "UPDATE history SET record = X'12000000' || substr(record, 5)"
                " WHERE id = (SELECT max(id) FROM history WHERE data_id = 17)");
    // SQLite's substr counts from 1, so the update kept the record from its fifth byte on and put
    // 12 00 00 00, little-endian 18, in front. The data_id column still says 17, so the row is
    // found, and only the id inside the record gives it away.
    const HostRun foreign = RunHost(dir, {"--port", simulator.Port(), "--history", history,
                                          "--data-id", "17", "--cycles", "0"});
    ASSERT_EQ(foreign.status, 0) << foreign.err;
    EXPECT_TRUE(foreign.Named("SendSP").empty());
    EXPECT_NE(foreign.err.find("drvhost: the newest stored record of data id 17 holds data id 18;"
                               " not restored"),
              std::string::npos)
        << foreign.err;
}

// Another process holds the history's write lock for the whole run: the
// records wait, and at exit the ones never stored are counted; status 1.
TEST(HistoryLockedByAnotherProcess, RecordsNeverStoredAreCountedAtExit) {
    TempDir dir;
    const std::string history = dir / "history.db";
    // This run creates the database and leaves one row, which the locked run can then restore.
    ASSERT_EQ(RunHost(dir, {"--simulate", "--history", history, "--cycles", "1"}).status, 0);
    sqlite3* other = nullptr;
    sqlite3_open(history.c_str(), &other);
    // BEGIN IMMEDIATE takes the write lock at once but still lets others read, so the host can
    // load the stored row while its inserts fail.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const HostRun run =
        RunHost(dir, {"--simulate", "--history", history, "--cycles", "2", "--interval", "0.01"});
    // The lock is given up only after the host has exited; released earlier, the waiting records
    // could still be stored.
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(run.status, 1) << run.err;
    const auto lines = Lines(run.err);
    // Two saves of the cycles and one of the restore, which is not stored.
    EXPECT_EQ(run.Named("SaveDeviceHistory").size(), 3u);
    // Whole lines are compared. Two records end up waiting, yet the notice may appear only once.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "drvhost: history not stored yet: database is locked; the record waits "
                         "to be stored with the next one"),
              1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "drvhost: 2 records of history not stored: database is locked"),
              1);
    // Only the row of the first, unlocked run is there.
    EXPECT_EQ(HistoryRows(history), 1);
}

// The device's cycle number stored in the history file; -1: none.
long long StoredCycleNumber(const std::string& history, int dataId) {
    sqlite3* db = nullptr;
    long long seq = -1;
    if (sqlite3_open_v2(history.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT seq FROM cycle_seq WHERE data_id = ?", -1, &select, nullptr);
        sqlite3_bind_int(select, 1, dataId);
        if (sqlite3_step(select) == SQLITE_ROW) seq = sqlite3_column_int64(select, 0);
        sqlite3_finalize(select);
    }
    sqlite3_close(db);
    return seq;
}

// A restart with history numbers its cycles on from the last stored one; the
// restored record is no cycle of its own.
TEST(HistoryAcrossRestarts, CycleNumbersRiseAcrossRestarts) {
    TempDir dir;
    Simulator simulator(dir, {"--static"});
    const std::string history = dir / "history.db";
    for (const auto& [cycles, stored] : {std::pair{"2", 2}, std::pair{"3", 5}}) {
        const HostRun run =
            RunHost(dir, {"--port", simulator.Port(), "--history", history, "--data-id", "17",
                          "--cycles", cycles, "--interval", "0.01"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(StoredCycleNumber(history, 17), stored);
    }
    EXPECT_EQ(StoredCycleNumber(history, 18), -1);
}

TEST(HistoryAcrossRestarts, KeepsRowsOfTheSetSpanOnly) {
    TempDir dir;
    const std::string history = dir / "history.db";
    // A row of a year ago, as a run with no limit left it.
    HistoryRows(history,
                "CREATE TABLE history (id INTEGER PRIMARY KEY AUTOINCREMENT, data_id INTEGER NOT "
                "NULL, time INTEGER NOT NULL, record BLOB NOT NULL);"
                "INSERT INTO history (data_id, time, record) VALUES (2, strftime('%s','now') - "
                "31536000, X'02000000')");
    // The seeded row is 31536000 seconds old, which is 365 days and beyond the 30 kept. One old
    // row plus two new ones minus the expired one gives 2; had it stayed, the count would be 3.
    const HostRun run = RunHost(dir, {"--simulate", "--history", history, "--history-days", "30",
                                      "--cycles", "2", "--interval", "0.01"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(HistoryRows(history), 2);
}

}  // namespace
}  // namespace e2e
