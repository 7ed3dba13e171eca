// Energy counters across kills: drvhost polling the simulator with a
// history is killed with SIGKILL twenty times, each time at another point
// of its commit interval. After every kill each counter is at least what it
// was, and it is the integral of the powers of the rows stored: a kill
// costs what the cycles not yet committed would have added, at most one
// commit interval of them, and nothing of what was stored.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "device/qk52v_dr_data.h"
#include "tests/support/e2e_support.h"

namespace e2e {
namespace energy_kill_test {

using std::chrono::seconds;

constexpr double kInterval = 0.05;
constexpr double kCommitInterval = 0.3;
constexpr int kOfflineAfter = 200;  // a gap limit of 10 s, which no restart reaches
constexpr int kKills = 20;

struct Counter {
    double imported = 0;  // Wh or varh
    double exported = 0;
};

// A stored cycle: its time (whole seconds) and its powers by point id.
struct StoredCycle {
    std::int64_t time = 0;
    std::map<std::string, double> powers;
};

std::map<std::string, double> Powers(const qk52v_dr_Data_t& data) {
    std::map<std::string, double> powers;
    const struct {
        const char* prefix;
        const qk52v_dr_Feed_t& feed;
    } feeds[] = {{"feed_a_", data.feed_a}, {"feed_b_", data.feed_b}};
    for (const auto& feed : feeds) {
        const std::string p = feed.prefix;
        powers[p + "pa"] = feed.feed.pa.Signed();
        powers[p + "pb"] = feed.feed.pb.Signed();
        powers[p + "pc"] = feed.feed.pc.Signed();
        powers[p + "psum"] = feed.feed.p_sum.Signed();
        powers[p + "qa"] = feed.feed.qa.Signed();
        powers[p + "qb"] = feed.feed.qb.Signed();
        powers[p + "qc"] = feed.feed.qc.Signed();
        powers[p + "qsum"] = feed.feed.q_sum.Signed();
    }
    return powers;
}

// What the history file holds: the rows of data id 7 and the counters.
struct Stored {
    std::vector<StoredCycle> cycles;
    std::map<std::string, Counter> counters;
    std::int64_t sampleMillis = 0;
};

Stored ReadStored(const std::string& path) {
    Stored stored;
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* rows = nullptr;
    sqlite3_prepare_v2(db, "SELECT time, record FROM history WHERE data_id = 7 ORDER BY id", -1,
                       &rows, nullptr);
    while (sqlite3_step(rows) == SQLITE_ROW) {
        qk52v_dr_Data_t data{};
        if (sqlite3_column_bytes(rows, 1) != static_cast<int>(sizeof data)) continue;
        std::memcpy(&data, sqlite3_column_blob(rows, 1), sizeof data);
        stored.cycles.push_back({sqlite3_column_int64(rows, 0), Powers(data)});
    }
    sqlite3_finalize(rows);
    sqlite3_stmt* counters = nullptr;
    sqlite3_prepare_v2(db, "SELECT power, imported, exported FROM energy_counter WHERE data_id = 7",
                       -1, &counters, nullptr);
    while (sqlite3_step(counters) == SQLITE_ROW) {
        stored.counters[reinterpret_cast<const char*>(sqlite3_column_text(counters, 0))] = {
            sqlite3_column_double(counters, 1), sqlite3_column_double(counters, 2)};
    }
    sqlite3_finalize(counters);
    sqlite3_stmt* device = nullptr;
    sqlite3_prepare_v2(db, "SELECT sample_ms FROM energy_device WHERE data_id = 7", -1, &device,
                       nullptr);
    if (sqlite3_step(device) == SQLITE_ROW) stored.sampleMillis = sqlite3_column_int64(device, 0);
    sqlite3_finalize(device);
    sqlite3_close(db);
    return stored;
}

// The trapezoid of each power over the stored cycles, by their times.
std::map<std::string, Counter> Integrated(const std::vector<StoredCycle>& cycles) {
    std::map<std::string, Counter> integrated;
    for (std::size_t k = 1; k < cycles.size(); ++k) {
        const double dt = static_cast<double>(cycles[k].time - cycles[k - 1].time);
        for (const auto& [id, to] : cycles[k].powers) {
            const double from = cycles[k - 1].powers.at(id);
            // The simulator's powers are fixed: never a change of sign.
            const double area = (from + to) / 2 * dt / 3600;
            (area >= 0 ? integrated[id].imported : integrated[id].exported) += std::abs(area);
        }
    }
    return integrated;
}

long CompletedCycles(const TempDir& dir) {
    long documents = 0;
    for (const Json::Value& event : ReadJsonLines(dir / "events.jsonl", true)) {
        if (event["event"] == "document" && event["cycle"].asInt() > 0) ++documents;
    }
    return documents;
}

TEST(EnergyKills, EveryCounterStaysTheIntegralOfTheStoredRowsAndNeverDecreases) {
    TempDir dir;
    Simulator simulator(dir, {"--static"});
    const std::string history = dir / "h.db";
    const std::vector<std::string> options{"--port",
                                           simulator.Port(),
                                           "--data-id",
                                           "7",
                                           "--history",
                                           history,
                                           "--interval",
                                           std::to_string(kInterval),
                                           "--offline-after",
                                           std::to_string(kOfflineAfter),
                                           "--commit-interval",
                                           std::to_string(kCommitInterval),
                                           "--members",
                                           std::string(QK_EXAMPLES_DIR) + "/qk52v_dr.members.yaml"};
    Stored before;
    for (int kill = 0; kill < kKills; ++kill) {
        ChildProcess host(HostCommand(dir, options), dir / "host.out", dir / "host.err");
        // Killed after a commit of this run and a few cycles more: at
        // another point of the commit interval each time.
        const std::size_t rows = before.cycles.size();
        ASSERT_TRUE(
            WaitUntil([&] { return ReadStored(history).cycles.size() > rows; }, seconds(20)))
            << ReadText(dir / "host.err");
        const long documents = CompletedCycles(dir);
        ASSERT_TRUE(
            WaitUntil([&] { return CompletedCycles(dir) >= documents + kill % 6; }, seconds(20)));
        host.Signal(SIGKILL);
        host.Wait(seconds(5));

        const Stored after = ReadStored(history);
        const long completed = CompletedCycles(dir);
        const long storedNow = static_cast<long>(after.cycles.size() - rows);
        // What the kill cost: the cycles completed but not committed, at
        // most a commit interval of them (and the one under way, and one
        // more for a commit that a busy machine starts late).
        EXPECT_LE(completed - storedNow, std::lround(kCommitInterval / kInterval) + 3)
            << "kill " << kill;
        ASSERT_EQ(after.counters.size(), 16u) << "kill " << kill;
        // The counters' last sample is the last row stored.
        EXPECT_NEAR(static_cast<double>(after.sampleMillis) / 1000,
                    static_cast<double>(after.cycles.back().time), 1.0)
            << "kill " << kill;
        // The rows' times are whole seconds: the integral of the stored rows
        // is the counters' within a second of each power.
        const std::map<std::string, Counter> integrated = Integrated(after.cycles);
        for (const auto& [id, counter] : after.counters) {
            const double second = std::abs(after.cycles.back().powers.at(id)) / 3600 * 1.01;
            const Counter expected = integrated.count(id) != 0 ? integrated.at(id) : Counter{};
            EXPECT_NEAR(counter.imported, expected.imported, second) << id << ", kill " << kill;
            EXPECT_NEAR(counter.exported, expected.exported, second) << id << ", kill " << kill;
            if (before.counters.count(id) != 0) {
                EXPECT_GE(counter.imported, before.counters.at(id).imported) << id;
                EXPECT_GE(counter.exported, before.counters.at(id).exported) << id;
            }
        }
        before = after;
    }
    // Twenty runs of half a second or so: each counter holds all of it.
    const double span = static_cast<double>(before.cycles.back().time - before.cycles.front().time);
    EXPECT_GT(span, 5);
    EXPECT_NEAR(before.counters.at("feed_a_pa").imported,
                before.cycles.back().powers.at("feed_a_pa") * span / 3600,
                before.cycles.back().powers.at("feed_a_pa") / 3600 * 1.01);
    EXPECT_GT(before.counters.at("feed_b_psum").exported, 0);
    EXPECT_EQ(before.counters.at("feed_b_psum").imported, 0);
}

}  // namespace energy_kill_test
}  // namespace e2e
