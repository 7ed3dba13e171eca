// Group commit across kills: a simulated site of two monitors publishing to
// a broker, with history, is killed with SIGKILL twenty times, each time at
// another point of its commit interval. What a kill cuts short was never
// stored and never sent: each device's stored cycles are numbered 1, 2, 3
// ... without a gap or a repeat, each with its one row and plot row, and
// every points message the broker received is of a stored cycle, with its
// number and its time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/e2e_support.h"
#include "tests/support/mqtt_broker.h"

namespace e2e {
namespace {

using std::chrono::seconds;

constexpr int kKills = 20;
constexpr int kDataIds[] = {7, 8};

// The history file's view of the devices: each one's row times, oldest
// first, its plot rows and its stored cycle number.
struct Stored {
    std::map<int, std::vector<std::int64_t>> times;
    std::map<int, std::int64_t> plotRows;
    std::map<int, std::int64_t> seq;
};

Stored ReadStored(const std::string& path) {
    Stored stored;
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    const auto each = [&](const char* sql, const auto& row) {
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &select, nullptr);
        while (select != nullptr && sqlite3_step(select) == SQLITE_ROW) row(select);
        sqlite3_finalize(select);
    };
    each("SELECT data_id, time FROM history ORDER BY id", [&](sqlite3_stmt* s) {
        stored.times[sqlite3_column_int(s, 0)].push_back(sqlite3_column_int64(s, 1));
    });
    each("SELECT data_id, count(*) FROM plot_raw GROUP BY data_id", [&](sqlite3_stmt* s) {
        stored.plotRows[sqlite3_column_int(s, 0)] = sqlite3_column_int64(s, 1);
    });
    each("SELECT data_id, seq FROM cycle_seq", [&](sqlite3_stmt* s) {
        stored.seq[sqlite3_column_int(s, 0)] = sqlite3_column_int64(s, 1);
    });
    sqlite3_close(db);
    return stored;
}

std::size_t Rows(const Stored& stored, int dataId) {
    const auto found = stored.times.find(dataId);
    return found == stored.times.end() ? 0 : found->second.size();
}

std::size_t CycleLines(const TempDir& dir) {
    std::size_t lines = 0;
    for (const std::string& line : Lines(ReadText(dir / "host.err"))) {
        if (line.find(": cycle ") != std::string::npos) ++lines;
    }
    return lines;
}

TEST(CommitKills, StoredCyclesRunWithoutAGapAndTheBrokerHasOnlyStoredOnes) {
    TempDir dir;
    mqtt_test::Broker broker(dir);
    mqtt_test::Subscriber subscriber(broker.Port(), "site/+/points");
    std::string site = "lines:\n  - port: simulate\n    name: bay1\n    devices:\n";
    for (const int dataId : kDataIds) {
        site += "      - {plugin: " + std::string(QK_PLUGIN_PATH) +
                ", slave: " + std::to_string(dataId - 6) + ", dataId: " + std::to_string(dataId) +
                ", interval: 0.05}\n";
    }
    site += "commitInterval: 0.2\nmqtt:\n  url: " + broker.Url() +
            "\n  prefix: site\n  deadbandPercent: 0\n";
    const std::string history = dir / "h.db";
    const std::vector<std::string> command = SiteCommand(dir, site, {"--history", history});

    Stored before;
    for (int kill = 0; kill < kKills; ++kill) {
        ChildProcess host(command, dir / "host.out", dir / "host.err");
        // Killed once this run has committed, and up to three cycles later:
        // at another point of the commit interval each time.
        ASSERT_TRUE(WaitUntil(
            [&] {
                const Stored now = ReadStored(history);
                return Rows(now, 7) > Rows(before, 7) && Rows(now, 8) > Rows(before, 8);
            },
            seconds(20)))
            << ReadText(dir / "host.err");
        const std::size_t cycles = CycleLines(dir);
        ASSERT_TRUE(WaitUntil([&] { return CycleLines(dir) >= cycles + kill % 4; }, seconds(10)));
        host.Signal(SIGKILL);
        ASSERT_EQ(host.Wait(seconds(5)), 128 + SIGKILL);

        const Stored after = ReadStored(history);
        for (const int dataId : kDataIds) {
            // Numbered on from the last stored cycle, one row each: no gap,
            // no repeat, nothing stored twice.
            ASSERT_EQ(after.seq.at(dataId), static_cast<std::int64_t>(Rows(after, dataId)))
                << "data id " << dataId << ", kill " << kill;
            ASSERT_EQ(after.plotRows.at(dataId), static_cast<std::int64_t>(Rows(after, dataId)))
                << "data id " << dataId << ", kill " << kill;
            // What was stored before stays as it was.
            const auto& then = before.times[dataId];
            ASSERT_EQ(std::vector<std::int64_t>(after.times.at(dataId).begin(),
                                                after.times.at(dataId).begin() +
                                                    static_cast<std::ptrdiff_t>(then.size())),
                      then)
                << "data id " << dataId << ", kill " << kill;
        }
        before = after;
    }

    // Every points message is of a stored cycle: its seq numbers a row of
    // the device, whose time it carries. A message sent before its commit,
    // of a cycle the kill then lost, would name a number that a later cycle
    // took, at another time.
    std::map<int, std::size_t> received;
    for (const mqtt_test::Message& message : subscriber.Received()) {
        const Json::Value points = mqtt_test::ParseJson(message.payload);
        const int dataId = std::stoi(message.topic.substr(5, message.topic.find('/', 5) - 5));
        ASSERT_TRUE(points["seq"].isUInt64()) << message.payload;
        const std::uint64_t seq = points["seq"].asUInt64();
        const auto& times = before.times.at(dataId);
        ASSERT_GE(seq, 1u) << message.payload;
        ASSERT_LE(seq, times.size()) << "data id " << dataId << " seq " << seq;
        EXPECT_EQ(points["time"].asInt64() / 1000, times[seq - 1])
            << "data id " << dataId << " seq " << seq;
        ++received[dataId];
    }
    for (const int dataId : kDataIds) EXPECT_GT(received[dataId], 0u) << "data id " << dataId;
}

}  // namespace
}  // namespace e2e
