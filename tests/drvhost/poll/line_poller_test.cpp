// A line of several monitors driven by drvhost's line poller with the real
// plug-in, slaves in memory and a clock that moves only as the exchanges
// take time: a silent slave's cost to the others, its drop to offline, its
// backoff and its return are exact.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bus_monitor.h"
#include "tests/support/e2e_support.h"
#include "tests/support/fake_line.h"
#include "tools/drvhost/plugin/plugin_loader.h"
#include "tools/drvhost/poll/line_poller.h"

namespace e2e {
namespace {

using drvhost::DeviceTurns;
using std::chrono::milliseconds;

// The start of every turn, per device, and the changes of state.
struct Turn {
    std::size_t device;
    FakeClock::TimePoint start;
    drvhost::ChainResult result;
    DeviceTurns::Change change;
};

class LinePollerTest : public ::testing::Test {
protected:
    LinePollerTest() : plugin_(QK_PLUGIN_PATH), log_(dir_ / "events.jsonl"), bus_(clock_) {}

    // Four monitors at slaves 1 to 4, every `interval` seconds.
    std::unique_ptr<drvhost::LinePoller> Line(double interval, int retries = 1) {
        auto poller = std::make_unique<drvhost::LinePoller>(bus_, clock_, stop_, retries, policy_);
        for (int slave = 1; slave <= 4; ++slave) {
            monitors_.push_back(std::make_unique<BusMonitor>(
                plugin_, log_, clock_, slave, static_cast<std::uint32_t>(100 + slave)));
            poller->Add(monitors_.back()->device, monitors_.back()->transport,
                        monitors_.back()->log, interval);
        }
        return poller;
    }

    std::vector<Turn> Run(drvhost::LinePoller& poller, unsigned long cycles) {
        std::vector<Turn> turns;
        poller.Run(cycles, [&](const drvhost::LineCycle& turn) {
            turns.push_back({turn.index, clock_.now, turn.result, turn.change});
        });
        return turns;
    }

    // The mean time from one completed turn of `device` to the next, over
    // its first `count` turns.
    static double MeanPeriod(const std::vector<Turn>& turns, std::size_t device, int count) {
        std::vector<FakeClock::TimePoint> ends;
        for (const Turn& turn : turns) {
            if (turn.device == device && static_cast<int>(ends.size()) < count) {
                ends.push_back(turn.start);
            }
        }
        return std::chrono::duration<double>(ends.back() - ends.front()).count() /
               static_cast<double>(ends.size() - 1);
    }

    TempDir dir_;
    drvhost::LoadedPlugin plugin_;
    drvhost::EventLog log_;
    FakeClock clock_;
    FakeBus bus_;
    std::atomic<bool> stop_{false};
    drvhost::BusPolicy policy_{3, 2.0, 16.0};
    std::vector<std::unique_ptr<BusMonitor>> monitors_;
};

TEST_F(LinePollerTest, EachDeviceIsAskedUnderItsOwnAddressAndKeepsItsOwnValues) {
    auto poller = Line(1.0);
    const auto turns = Run(*poller, 2);
    ASSERT_EQ(turns.size(), 8u);
    // Earliest due first; a tie goes to the device added first.
    for (std::size_t k = 0; k < turns.size(); ++k) {
        EXPECT_EQ(turns[k].device, k % 4) << "turn " << k;
        EXPECT_TRUE(turns[k].result.completed);
    }
    // One chain at a time: six requests of one slave, then the next slave's.
    ASSERT_EQ(bus_.addressed.size(), 48u);
    for (std::size_t k = 0; k < bus_.addressed.size(); ++k) {
        EXPECT_EQ(bus_.addressed[k], static_cast<int>(k / 6 % 4 + 1)) << "exchange " << k;
    }
    // Register 5 holds 1000 × the slave address; the record keeps it at 12..15.
    std::map<std::uint32_t, int> records;
    for (const Json::Value& event : ReadJsonLines(dir_ / "events.jsonl")) {
        if (event["event"] != "SendSP") continue;
        const auto record = FromHex(event["args"][1].asString());
        ASSERT_EQ(record.size(), 221u);
        const int slave = static_cast<int>(event["dataId"].asUInt()) - 100;
        EXPECT_EQ(record[14] | record[15] << 8, 1000 * slave) << "data id " << 100 + slave;
        ++records[event["dataId"].asUInt()];
    }
    EXPECT_EQ(records, (std::map<std::uint32_t, int>{{101, 2}, {102, 2}, {103, 2}, {104, 2}}));
}

TEST_F(LinePollerTest, ASilentSlaveLeavesTheOthersPeriodWithinTenPercent) {
    auto answering = Line(1.0);
    const double before = MeanPeriod(Run(*answering, 40), 0, 40);
    EXPECT_DOUBLE_EQ(before, 1.0);

    monitors_.clear();
    bus_.silent[3] = true;
    auto withSilent = Line(1.0);
    const auto turns = Run(*withSilent, 40);
    // The run ends with the answering devices' 40 turns: the silent one, offline,
    // had far fewer and does not hold it open.
    std::map<std::size_t, int> turnsOf;
    for (const Turn& turn : turns) ++turnsOf[turn.device];
    EXPECT_EQ(turnsOf, (std::map<std::size_t, int>{{0, 40}, {1, 40}, {2, 7}, {3, 40}}));
    for (std::size_t device : {0u, 1u, 3u}) {
        const double period = MeanPeriod(turns, device, 40);
        EXPECT_NEAR(period, before, 0.1 * before) << "device " << device;
    }
}

TEST_F(LinePollerTest, ASilentSlaveGoesOfflineIsTriedOncePerDoublingBackoffAndComesBackAtOnce) {
    bus_.silent[3] = true;
    auto poller = Line(1.0, 2);
    std::vector<Turn> third;
    FakeClock::TimePoint answeringAgain{};
    int tries = 0;
    poller->Run(std::nullopt, [&](const drvhost::LineCycle& turn) {
        if (turn.index != 2) return;
        third.push_back({turn.index, clock_.now, turn.result, turn.change});
        // It answers again after its seventh try, at some moment between tries.
        if (++tries == 7) {
            clock_.now += milliseconds(700);
            answeringAgain = clock_.now;
            bus_.silent[3] = false;
        }
        if (turn.change == DeviceTurns::Change::CameBack) stop_ = true;
    });
    ASSERT_EQ(third.size(), 8u);
    // Online it costs the whole chain's first request three times (two retries).
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(third[k].result.requests, 1);
        EXPECT_EQ(third[k].result.retried, 2);
    }
    EXPECT_EQ(third[2].change, DeviceTurns::Change::WentOffline);
    // Offline: one exchange per try, 2, 4, 8, 16 (the limit) and 16 s apart.
    const double gaps[] = {2, 4, 8, 16};
    for (int k = 3; k < 7; ++k) {
        EXPECT_EQ(third[k].result.retried, 0) << "try " << k;
        EXPECT_EQ(third[k].change, DeviceTurns::Change::None);
        const double gap =
            std::chrono::duration<double>(third[k].start - third[k - 1].start).count();
        EXPECT_NEAR(gap, gaps[k - 3] + 0.3, 1e-9) << "try " << k;
    }
    // Back at its next try, within one backoff period of answering again.
    EXPECT_EQ(third[7].change, DeviceTurns::Change::CameBack);
    EXPECT_TRUE(third[7].result.completed);
    EXPECT_LE(third[7].start - answeringAgain, std::chrono::seconds(16) + milliseconds(400));
    // Three tries online, one exchange per try offline, then the whole chain.
    int silentExchanges = 0;
    for (const int slave : bus_.addressed) silentExchanges += slave == 3 ? 1 : 0;
    EXPECT_EQ(silentExchanges, 3 * 3 + 4 + 6);
}

// Every slave of the line silent: a run without a cycle count goes on trying
// them on their backoff, and polls them again once they answer; a run of
// counted cycles ends once only offline devices are left.
TEST_F(LinePollerTest, ALineWhoseSlavesAllWentSilentIsTriedUntilTheyAnswer) {
    for (int slave = 1; slave <= 4; ++slave) bus_.silent[slave] = true;
    auto poller = Line(1.0, 0);
    std::map<std::size_t, int> cameBack;
    int offlineTries = 0;
    poller->Run(std::nullopt, [&](const drvhost::LineCycle& turn) {
        if (turn.turns->Offline() && turn.change == DeviceTurns::Change::None) {
            // After a few tries of each, the slaves answer again.
            if (++offlineTries == 12) {
                for (int slave = 1; slave <= 4; ++slave) bus_.silent[slave] = false;
            }
        }
        if (turn.change == DeviceTurns::Change::CameBack) ++cameBack[turn.index];
        if (cameBack.size() == 4) stop_ = true;
    });
    EXPECT_EQ(cameBack, (std::map<std::size_t, int>{{0, 1}, {1, 1}, {2, 1}, {3, 1}}));

    stop_ = false;
    for (int slave = 1; slave <= 4; ++slave) bus_.silent[slave] = true;
    auto counted = Line(1.0, 0);
    const auto turns = Run(*counted, 100);
    // Three silent cycles each take the devices offline; the run then ends.
    EXPECT_EQ(turns.size(), 4u * 3u);
    for (const Turn& turn : turns) EXPECT_FALSE(turn.result.completed);
}

}  // namespace
}  // namespace e2e
