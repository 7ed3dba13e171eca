// drvhost with a site that allows writes: refused at start without a
// history for the audit; with one, it polls as before, and a request that a
// killed run left pending in the audit is unknown at the next start.
#include <sqlite3.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/e2e_support.h"

namespace e2e {
namespace {

std::string WritingSite() {
    return "lines:\n" + SiteLineText("simulate", {{1, 101}, {2, 102}}) +
           "writes:\n  allow:\n    - {device: 101, register: 4245, min: 0, max: 1000}\n";
}

std::string Query(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string text;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            const unsigned char* value = sqlite3_column_text(statement, 0);
            text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return text;
}

TEST(WriteAuditStart, WritesNeedAHistoryAndAPendingRowIsUnknownAtTheNextStart) {
    TempDir dir;
    const HostRun refused = RunSite(dir, WritingSite(), {"--cycles", "1"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("drvhost: writes need --history FILE: every request is audited "
                               "there"),
              std::string::npos)
        << refused.err;

    const std::string history = dir / "history.db";
    const HostRun first = RunSite(dir, WritingSite(), {"--cycles", "2", "--history", history});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.Documents().size(), 4u);
    EXPECT_EQ(Query(history, "SELECT count(*) FROM write_audit"), "0");

    // What a run killed between a request's frame and its answer leaves.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(history.c_str(), &db), SQLITE_OK);
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const std::string insert = "INSERT INTO write_audit VALUES (1, " + std::to_string(now) +
                               ", 'r1', 'broker', 'broker', 101, '101', 4245, '7', 'pending', '')";
    ASSERT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    const HostRun second = RunSite(dir, WritingSite(), {"--cycles", "1", "--history", history});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.err.find("1 writes of the last run are unknown: it stopped before their "
                              "devices answered"),
              std::string::npos)
        << second.err;
    EXPECT_EQ(Query(history, "SELECT outcome FROM write_audit WHERE request_id = 'r1'"), "unknown");
}

}  // namespace
}  // namespace e2e
