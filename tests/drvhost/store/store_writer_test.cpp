// The store writer on a set clock: what the lines hand over is committed,
// every device's together, once each commit interval has passed; nothing is
// in the file, nor offered to the broker link, before that commit; a failed
// commit keeps everything for the next one, up to the history's bound.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/drvhost/store/history_fixture.h"
#include "tests/support/e2e_support.h"
#include "tests/support/fake_line.h"
#include "tests/support/other_connection.h"
#include "tools/drvhost/store/alarm_log.h"
#include "tools/drvhost/store/cycle_seq.h"
#include "tools/drvhost/store/history_store.h"
#include "tools/drvhost/store/outbox.h"
#include "tools/drvhost/store/plot_series.h"
#include "tools/drvhost/store/store_writer.h"

namespace e2e {
namespace {

using std::chrono::milliseconds;

// Learns the history's connection from the first transaction.
struct Connection : drvhost::HistoryStore::Companion {
    sqlite3* db = nullptr;
    void Write(sqlite3* connection, std::int64_t) override { db = connection; }
    void Committed() override {}
};

// A site's store: the history with every companion the run gives it, and
// the writer over them, driven by the test's clock and never by a thread.
struct Store {
    explicit Store(const std::string& path, std::size_t maxWaiting = 1000)
        : path(path),
          history(path, Settings(maxWaiting, &clock)),
          plots(path, drvhost::PlotSeries::Settings{0, std::int64_t{2} * 3600, &clock}),
          alarms(path, 0, &clock),
          seqs(path),
          outbox(path, drvhost::OutboxLimit{}, nullptr, &clock),
          writer(history, lock, clock, WriterSettings(said)) {
        for (drvhost::HistoryStore::Companion* companion :
             std::vector<drvhost::HistoryStore::Companion*>{&connection, &plots, &alarms, &seqs,
                                                            &outbox}) {
            history.AddCompanion(companion);
        }
    }

    static drvhost::HistoryStore::Settings Settings(std::size_t maxWaiting, drvhost::Clock* clock) {
        drvhost::HistoryStore::Settings settings;
        settings.busyTimeoutMs = 1;
        settings.maxWaiting = maxWaiting;
        settings.clock = clock;
        return settings;
    }
    static drvhost::StoreWriter::Settings WriterSettings(std::vector<std::string>& said) {
        drvhost::StoreWriter::Settings settings;
        settings.interval = milliseconds(500);
        settings.say = [&said](const std::string& line) { said.push_back(line); };
        return settings;
    }

    // What a line's thread does at a completed cycle, under the hand-over lock.
    void Cycle(std::uint32_t dataId, std::uint64_t seq, bool alarm = false) {
        const std::lock_guard<std::mutex> held(writer.HandOverLock());
        const std::int64_t time = clock.wall;
        plots.Stage(dataId, time, {{"v", static_cast<double>(seq)}});
        seqs.Stage(dataId, seq);
        if (alarm) alarms.Stage({dataId, time, true, 1, "a", "b", "c", "d", 0});
        outbox.Stage(
            {0, "site/" + std::to_string(dataId) + "/points", std::to_string(seq), 1, false});
        const unsigned char record[] = {static_cast<unsigned char>(dataId),
                                        static_cast<unsigned char>(seq)};
        writer.Hand(dataId, time, record, sizeof record);
    }

    void Pass(milliseconds span) {
        clock.now += span;
        clock.wall += std::chrono::duration_cast<std::chrono::seconds>(span).count();
    }

    std::int64_t Rows(const char* table) const {
        return QueryNumber(path, std::string("SELECT count(*) FROM ") + table);
    }
    // The messages the broker link would be offered now.
    std::vector<std::string> Offered() {
        std::vector<std::string> payloads;
        for (const auto& message : queue.After(0, 100)) payloads.push_back(message.payload);
        return payloads;
    }

    std::string path;
    FakeClock clock;
    std::mutex lock;
    std::vector<std::string> said;
    Connection connection;
    drvhost::HistoryStore history;
    drvhost::PlotSeries plots;
    drvhost::AlarmLog alarms;
    drvhost::CycleSeq seqs;
    drvhost::Outbox outbox;
    drvhost::StoreWriter writer;
    drvhost::OutboxQueue queue{path};
};

// Each interval's cycles of every device go in one transaction at its end;
// before it nothing is in the file or offered to the link, and an interval
// in which nothing was handed over writes nothing.
TEST(StoreWriter, CommitsEveryDevicesCyclesTogetherOnceEachIntervalHasPassed) {
    TempDir dir;
    Store store(dir / "h.db");
    store.Cycle(7, 1, true);
    store.Cycle(8, 1);
    store.Pass(milliseconds(200));
    store.Cycle(7, 2);
    EXPECT_FALSE(store.writer.CommitIfDue());
    EXPECT_EQ(store.Rows("history"), 0);
    EXPECT_TRUE(store.Offered().empty());
    EXPECT_EQ(store.outbox.Commits().load(), 0u);
    {
        const std::lock_guard<std::mutex> held(store.writer.HandOverLock());
        EXPECT_EQ(store.writer.Waiting(), 3u);
    }

    store.Pass(milliseconds(300));
    EXPECT_TRUE(store.writer.CommitIfDue());
    EXPECT_EQ(store.writer.Commits(), 1u);
    EXPECT_EQ(store.outbox.Commits().load(), 1u);
    EXPECT_EQ(store.Rows("history"), 3);
    EXPECT_EQ(store.Rows("plot_raw"), 3);
    EXPECT_EQ(store.Rows("alarm_log"), 1);
    EXPECT_EQ(QueryNumber(store.path, "SELECT seq FROM cycle_seq WHERE data_id = 7"), 2);
    EXPECT_EQ(QueryNumber(store.path, "SELECT seq FROM cycle_seq WHERE data_id = 8"), 1);
    EXPECT_EQ(store.Offered(), (std::vector<std::string>{"1", "1", "2"}));

    // The next commit is due an interval after the last one was.
    store.Cycle(8, 2);
    store.Pass(milliseconds(499));
    EXPECT_FALSE(store.writer.CommitIfDue());
    EXPECT_EQ(store.Rows("history"), 3);
    store.Pass(milliseconds(1));
    EXPECT_TRUE(store.writer.CommitIfDue());
    EXPECT_EQ(store.Rows("history"), 4);
    EXPECT_EQ(store.writer.Commits(), 2u);

    store.Pass(milliseconds(500));
    EXPECT_TRUE(store.writer.CommitIfDue());
    EXPECT_EQ(store.writer.Commits(), 2u);
    EXPECT_TRUE(store.said.empty());
}

// A commit that fails (another process holds the file) keeps every row and
// message for the next one: none is offered to the link before it, and the
// next commit stores them all in the order handed over, said once each way.
TEST(StoreWriter, FailedCommitKeepsEverythingForTheNextAndSendsNothingBeforeIt) {
    TempDir dir;
    Store store(dir / "h.db");
    OtherConnection other(dir / "h.db");
    ASSERT_TRUE(other.Run("BEGIN IMMEDIATE"));
    for (std::uint64_t seq = 1; seq <= 3; ++seq) {
        store.Cycle(7, seq, seq == 2);
        store.Pass(milliseconds(500));
        EXPECT_TRUE(store.writer.CommitIfDue());
    }
    EXPECT_EQ(store.writer.Commits(), 0u);
    EXPECT_EQ(store.outbox.Commits().load(), 0u);
    EXPECT_EQ(store.said, (std::vector<std::string>{
                              "history not stored yet: database is locked; the record waits to be "
                              "stored with the next one"}));
    ASSERT_TRUE(other.Run("COMMIT"));
    EXPECT_TRUE(store.Offered().empty());
    EXPECT_EQ(store.Rows("history"), 0);

    store.Cycle(7, 4);
    store.Pass(milliseconds(500));
    EXPECT_TRUE(store.writer.CommitIfDue());
    EXPECT_EQ(store.Offered(), (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(other.Times().size(), 4u);
    EXPECT_EQ(store.Rows("plot_raw"), 4);
    EXPECT_EQ(store.Rows("alarm_log"), 1);
    EXPECT_EQ(QueryNumber(store.path, "SELECT seq FROM cycle_seq WHERE data_id = 7"), 4);
    EXPECT_EQ(store.said.back(), "history stored again, with the records that waited");
    EXPECT_EQ(store.said.size(), 2u);
}

// Past the history's bound the oldest waiting records go, with the plot and
// alarm rows handed over with them, and are counted; what is left is stored.
TEST(StoreWriter, RecordsPastTheBoundGoWithTheirCompanionsRows) {
    TempDir dir;
    Store store(dir / "h.db", 2);
    OtherConnection other(dir / "h.db");
    ASSERT_TRUE(other.Run("BEGIN IMMEDIATE"));
    for (std::uint64_t seq = 1; seq <= 4; ++seq) {
        store.Cycle(7, seq, true);
        store.Pass(milliseconds(1000));
        store.writer.CommitIfDue();
    }
    {
        const std::lock_guard<std::mutex> held(store.writer.HandOverLock());
        EXPECT_EQ(store.writer.Waiting(), 2u);
        EXPECT_EQ(store.writer.Dropped(), 2u);
    }
    EXPECT_EQ(store.history.DroppedWith(), 4u);
    ASSERT_TRUE(other.Run("COMMIT"));
    store.Pass(milliseconds(1000));
    EXPECT_TRUE(store.writer.CommitIfDue());
    EXPECT_EQ(store.Rows("history"), 2);
    EXPECT_EQ(store.Rows("plot_raw"), 2);
    EXPECT_EQ(store.Rows("alarm_log"), 2);
    EXPECT_EQ(QueryNumber(store.path, "SELECT min(time) FROM history"),
              QueryNumber(store.path, "SELECT min(time) FROM plot_raw"));
}

// Stopping commits what was handed over at once, without waiting for the
// interval, and only once.
TEST(StoreWriter, StopCommitsWhatIsLeft) {
    TempDir dir;
    Store store(dir / "h.db");
    store.Cycle(7, 1);
    store.Cycle(8, 1);
    store.writer.Stop();
    EXPECT_EQ(store.Rows("history"), 2);
    EXPECT_EQ(store.Offered().size(), 2u);
    EXPECT_EQ(store.writer.Commits(), 1u);
    store.writer.Stop();
    EXPECT_EQ(store.writer.Commits(), 1u);
}

// The statements that write a cycle's rows are prepared once per
// connection: after the first commits the connection holds the same
// statements, and each insert ran once per row of every later commit.
TEST(StoreWriter, PreparesEachStatementOncePerConnection) {
    TempDir dir;
    Store store(dir / "h.db");
    const auto statements = [&] {
        std::set<sqlite3_stmt*> held;
        for (sqlite3_stmt* s = sqlite3_next_stmt(store.connection.db, nullptr); s != nullptr;
             s = sqlite3_next_stmt(store.connection.db, s)) {
            held.insert(s);
        }
        return held;
    };
    // Each insert's runs since the last call, by its table.
    const auto runs = [&] {
        std::map<std::string, int> counted;
        for (sqlite3_stmt* s : statements()) {
            const std::string sql = sqlite3_sql(s);
            if (sql.rfind("INSERT", 0) == 0) {
                counted[sql.substr(0, sql.find(" ("))] +=
                    sqlite3_stmt_status(s, SQLITE_STMTSTATUS_RUN, 1);
            }
        }
        return counted;
    };
    // Two minutes of cycles, so that minutes close too.
    const auto commits = [&](int count) {
        for (std::uint64_t seq = 1; seq <= static_cast<std::uint64_t>(count); ++seq) {
            store.Cycle(7, seq, true);
            store.Cycle(8, seq, true);
            store.Pass(milliseconds(30000));
            ASSERT_TRUE(store.writer.CommitIfDue());
        }
    };
    commits(4);
    const std::set<sqlite3_stmt*> first = statements();
    runs();
    commits(4);
    EXPECT_EQ(statements(), first);
    const std::map<std::string, int> counted = runs();
    for (const char* table : {"history", "plot_raw", "alarm_log", "cycle_seq", "outbox"}) {
        EXPECT_EQ(counted.at(std::string("INSERT INTO ") + table), 8) << table;
    }
}

}  // namespace
}  // namespace e2e
