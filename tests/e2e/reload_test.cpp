// A reload (SIGHUP) of a running site of four simulated lines: a device
// added to the first line, the second line removed and the third's interval
// changed, while the fourth line, which the reload leaves alone, polls on at
// its rate; a site file that would be refused changes nothing; and every
// completed cycle across it has its one history row, numbered on.
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/basic_login.h"
#include "tests/e2e/http_client.h"
#include "tests/support/e2e_support.h"

namespace e2e {
namespace {

using std::chrono::seconds;
using Steady = std::chrono::steady_clock;

constexpr double kInterval = 0.05;

struct Monitor {
    int slave;
    int dataId;
    double interval = kInterval;
};

struct Bay {
    std::string name;
    std::vector<Monitor> monitors;
};

std::string SiteText(const std::vector<Bay>& bays) {
    std::string site = "commitInterval: 0.2\nlines:\n";
    for (const Bay& bay : bays) {
        site += "  - port: simulate\n    name: " + bay.name + "\n    baud: 115200\n    devices:\n";
        for (const Monitor& monitor : bay.monitors) {
            site += "      - {plugin: " + std::string(QK_PLUGIN_PATH) +
                    ", slave: " + std::to_string(monitor.slave) +
                    ", dataId: " + std::to_string(monitor.dataId) +
                    ", interval: " + std::to_string(monitor.interval) + "}\n";
        }
    }
    return site;
}

// Each data id's completed cycles as the console says them, and the cycle
// number said last.
struct Cycles {
    std::map<int, long> count;
    std::map<int, long> last;
};

Cycles CyclesSaid(const TempDir& dir) {
    Cycles cycles;
    const std::string marker = " online: cycle ";
    for (const std::string& line : Lines(ReadText(dir / "host.err"))) {
        const auto id = line.find("data id ");
        const auto cycle = line.find(marker);
        if (id == std::string::npos || cycle == std::string::npos) continue;
        const int dataId = std::stoi(line.substr(id + 8));
        ++cycles.count[dataId];
        cycles.last[dataId] = std::stol(line.substr(cycle + marker.size()));
    }
    return cycles;
}

bool Said(const TempDir& dir, const std::string& text) {
    return ReadText(dir / "host.err").find(text) != std::string::npos;
}

// Each data id's history rows and stored cycle number.
std::map<int, std::pair<long long, long long>> RowsAndSeq(const std::string& path) {
    std::map<int, std::pair<long long, long long>> stored;
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    const auto each = [&](const char* sql, const auto& row) {
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &select, nullptr);
        while (select != nullptr && sqlite3_step(select) == SQLITE_ROW) row(select);
        sqlite3_finalize(select);
    };
    each("SELECT data_id, count(*) FROM history GROUP BY data_id", [&](sqlite3_stmt* s) {
        stored[sqlite3_column_int(s, 0)].first = sqlite3_column_int64(s, 1);
    });
    each("SELECT data_id, seq FROM cycle_seq", [&](sqlite3_stmt* s) {
        stored[sqlite3_column_int(s, 0)].second = sqlite3_column_int64(s, 1);
    });
    sqlite3_close(db);
    return stored;
}

// Cycles per second of the data ids in `ids` from `from` to `to`.
std::map<int, double> Rates(const Cycles& from, const Cycles& to, double seconds,
                            const std::vector<int>& ids) {
    std::map<int, double> rates;
    for (const int id : ids) rates[id] = (to.count.at(id) - from.count.at(id)) / seconds;
    return rates;
}

double SecondsSince(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

TEST(Reload, AppliesTheDifferenceAndLeavesTheOtherLinesPolling) {
    TempDir dir;
    const std::vector<Bay> before = {{"bay1", {{1, 11}, {2, 12}}},
                                     {"bay2", {{1, 21}}},
                                     {"bay3", {{1, 31}, {2, 32}}},
                                     {"bay4", {{1, 41}}}};
    const std::string history = dir / "h.db";
    ChildProcess host(SiteCommand(dir, SiteText(before), {"--history", history}), dir / "host.out",
                      dir / "host.err");
    const auto atLeast = [&dir](const std::map<int, long>& wanted) {
        const Cycles now = CyclesSaid(dir);
        for (const auto& [id, count] : wanted) {
            if (now.count.count(id) == 0 || now.count.at(id) < count) return false;
        }
        return true;
    };
    ASSERT_TRUE(WaitUntil(
        [&] {
            return atLeast({{11, 5}, {12, 5}, {21, 5}, {31, 5}, {32, 5}, {41, 5}});
        },
        seconds(20)))
        << ReadText(dir / "host.err");

    // A site file that would be refused at the start: one line says so and
    // every line polls on as it did.
    WriteText(dir / "site.yaml", SiteText(before) + "  - port: simulate\n    baud: fast\n");
    const Cycles refusedAt = CyclesSaid(dir);
    host.Signal(SIGHUP);
    ASSERT_TRUE(WaitUntil([&] { return Said(dir, "reload refused"); }, seconds(10)));
    std::map<int, long> further;
    for (const auto& [id, count] : refusedAt.count) further[id] = count + 5;
    ASSERT_TRUE(WaitUntil([&] { return atLeast(further); }, seconds(10)));
    const Cycles afterRefused = CyclesSaid(dir);
    for (const auto& [id, last] : refusedAt.last) {
        EXPECT_GT(afterRefused.last.at(id), last) << "data id " << id << " started again";
    }
    EXPECT_FALSE(Said(dir, "reloaded the site"));
    EXPECT_TRUE(
        Said(dir, "reload refused, the run goes on as it was: site file " + (dir / "site.yaml")))
        << ReadText(dir / "host.err");

    // The rate of the lines over as long a time before the reload.
    const std::vector<int> kept = {11, 12, 41};
    const Cycles baseFrom = CyclesSaid(dir);
    const auto baseStart = Steady::now();
    ASSERT_TRUE(WaitUntil(
        [&] {
            return atLeast({{41, baseFrom.count.at(41) + 40}});
        },
        seconds(10)));
    const std::map<int, double> base =
        Rates(baseFrom, CyclesSaid(dir), SecondsSince(baseStart), kept);

    const std::vector<Bay> after = {{"bay1", {{1, 11}, {2, 12}, {3, 13}}},
                                    {"bay3", {{1, 31, 0.1}, {2, 32, 0.1}}},
                                    {"bay4", {{1, 41}}}};
    WriteText(dir / "site.yaml", SiteText(after));
    const Cycles reloadFrom = CyclesSaid(dir);
    const auto reloadStart = Steady::now();
    host.Signal(SIGHUP);
    ASSERT_TRUE(WaitUntil(
        [&] {
            return atLeast({{13, 40}});
        },
        seconds(20)))
        << ReadText(dir / "host.err");
    const Cycles reloadTo = CyclesSaid(dir);
    const std::map<int, double> across =
        Rates(reloadFrom, reloadTo, SecondsSince(reloadStart), kept);
    EXPECT_TRUE(
        Said(dir, "reloaded the site: lines added 0, removed 1, set up again 2, unchanged 1"))
        << ReadText(dir / "host.err");
    for (const int id : kept) {
        EXPECT_GE(across.at(id), 0.95 * base.at(id))
            << "data id " << id << ": " << across.at(id) << " cycles/s over the reload, "
            << base.at(id) << " before";
    }
    // The line left alone was not set up again: its count goes on.
    EXPECT_GT(reloadTo.last.at(41), reloadFrom.last.at(41));
    EXPECT_EQ(reloadTo.last.at(41) - reloadFrom.last.at(41),
              reloadTo.count.at(41) - reloadFrom.count.at(41));

    // The removed line polls no more; the third polls on at its new interval.
    const Cycles settled = CyclesSaid(dir);
    ASSERT_TRUE(WaitUntil(
        [&] {
            return atLeast({{31, settled.count.at(31) + 10}, {32, settled.count.at(32) + 10}});
        },
        seconds(10)));
    EXPECT_EQ(CyclesSaid(dir).count.at(21), settled.count.at(21));

    host.Signal(SIGTERM);
    ASSERT_EQ(host.Wait(seconds(20)), 0) << ReadText(dir / "host.err");

    // Every completed cycle of each device, before and after the reload, has
    // its one row, and the cycle numbers went on: none restarted.
    const Cycles ended = CyclesSaid(dir);
    const auto stored = RowsAndSeq(history);
    for (const int id : {11, 12, 13, 21, 31, 32, 41}) {
        SCOPED_TRACE("data id " + std::to_string(id));
        ASSERT_EQ(stored.count(id), 1U);
        EXPECT_EQ(stored.at(id).first, ended.count.at(id));
        EXPECT_EQ(stored.at(id).second, ended.count.at(id));
    }
}

// One device named on the command line: SIGHUP reads its files again and,
// with nothing changed, leaves its line polling (its cycle count goes on);
// a settings file changed under it sets the device up again, numbering on.
TEST(Reload, OfOneDeviceReadsItsFilesAgain) {
    TempDir dir;
    Simulator simulator(dir, {"--static"});
    const std::string history = dir / "h.db";
    const std::string settings = dir / "settings.json";
    WriteText(settings, "{}");
    ChildProcess host(HostCommand(dir, {"--port", simulator.Port(), "--interval", "0.05",
                                        "--settings", settings, "--history", history}),
                      dir / "host.out", dir / "host.err");
    const std::string events = dir / "events.jsonl";
    const auto documents = [&events] {
        std::size_t count = 0;
        for (const Json::Value& event : ReadJsonLines(events, true)) {
            count += event["event"] == "document";
        }
        return count;
    };
    ASSERT_TRUE(WaitUntil([&] { return documents() >= 5; }, seconds(10)))
        << ReadText(dir / "host.err");

    host.Signal(SIGHUP);
    ASSERT_TRUE(WaitUntil([&] { return Said(dir, "reloaded the site"); }, seconds(10)))
        << ReadText(dir / "host.err");
    EXPECT_TRUE(
        Said(dir, "reloaded the site: lines added 0, removed 0, set up again 0, unchanged 1"));

    // Another text, even of the same settings, is another set-up.
    WriteText(settings, "{ }\n");
    host.Signal(SIGHUP);
    ASSERT_TRUE(WaitUntil([&] { return Said(dir, "removed 0, set up again 1"); }, seconds(10)))
        << ReadText(dir / "host.err");
    const std::size_t then = documents();
    ASSERT_TRUE(WaitUntil([&] { return documents() >= then + 20; }, seconds(10)));
    host.Signal(SIGTERM);
    ASSERT_EQ(host.Wait(seconds(10)), 0) << ReadText(dir / "host.err");
    const auto stored = RowsAndSeq(history);
    ASSERT_EQ(stored.count(1), 1U);
    EXPECT_GT(stored.at(1).first, 0);
    EXPECT_EQ(stored.at(1).second, stored.at(1).first);
}

// The HTTP server goes on on its port through a reload: its users file is
// read again (the old password no longer opens it, a user added does) and
// /api/site shows the devices of the site read again.
TEST(Reload, KeepsTheHttpServerWithTheUsersReadAgain) {
    TempDir dir;
    WriteText(dir / "users", "ops:" + Bcrypt("s3cret") + "\n");
    const std::string http = "http:\n  port: 0\n  usersFile: users\n";
    const std::vector<Bay> before = {{"bay1", {{1, 7}}}, {"bay2", {{1, 8}}}};
    ChildProcess host(SiteCommand(dir, http + SiteText(before), {}), dir / "host.out",
                      dir / "host.err");
    std::optional<int> port;
    ASSERT_TRUE(WaitUntil(
        [&] {
            port = ServingPort(ReadText(dir / "host.err"));
            return port.has_value();
        },
        seconds(20)))
        << ReadText(dir / "host.err");
    const auto site = [&port](const std::string& user, const std::string& password) {
        return HttpGet(*port, "/api/site", seconds(5), {}, BasicLine(user, password));
    };
    ASSERT_TRUE(WaitUntil(
        [&] { return site("ops", "s3cret").body.find("\"dataId\":8") != std::string::npos; },
        seconds(10)));

    WriteText(dir / "users", "ops:" + Bcrypt("n3w") + "\nlee:" + Bcrypt("pw") + "\n");
    const std::vector<Bay> after = {{"bay1", {{1, 7}}}, {"bay5", {{1, 9}}}};
    WriteText(dir / "site.yaml", http + SiteText(after));
    host.Signal(SIGHUP);
    ASSERT_TRUE(WaitUntil([&] { return Said(dir, "reloaded the site"); }, seconds(10)))
        << ReadText(dir / "host.err");
    EXPECT_EQ(site("ops", "s3cret").status, 401);
    EXPECT_EQ(site("lee", "pw").status, 200);
    ASSERT_TRUE(
        WaitUntil([&] { return site("ops", "n3w").body.find("\"dataId\":9") != std::string::npos; },
                  seconds(10)));
    const std::string body = site("ops", "n3w").body;
    EXPECT_NE(body.find("\"dataId\":7"), std::string::npos) << body;
    EXPECT_EQ(body.find("\"dataId\":8"), std::string::npos) << body;
    EXPECT_EQ(ServingPort(ReadText(dir / "host.err")), port);
    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(seconds(10)), 0) << ReadText(dir / "host.err");
}

}  // namespace
}  // namespace e2e
