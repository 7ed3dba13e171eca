// A line of several monitors driven by drvhost's line poller with the real
// plug-in, slaves in memory and a clock that moves only as the exchanges
// take time: a silent slave's cost to the others, its drop to offline, its
// probes and its return are exact.
#include <atomic>
#include <chrono>
#include <cmath>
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
#include "tools/drvhost/poll/probe_period.h"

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
    // (three tries, then a probe 2 s on and one every 1.66 s: 13 turns).
    EXPECT_EQ(turnsOf, (std::map<std::size_t, int>{{0, 40}, {1, 40}, {2, 13}, {3, 40}}));
    for (std::size_t device : {0u, 1u, 3u}) {
        const double period = MeanPeriod(turns, device, 40);
        EXPECT_NEAR(period, before, 0.1 * before) << "device " << device;
    }
}

// Offline, a silent slave is no longer run whole: it is probed between the
// others' chains with its first read alone, once per period, and stays
// offline while the probes go unanswered.
TEST_F(LinePollerTest, ASilentSlaveGoesOfflineAndIsProbedOncePerPeriodWithItsFirstRead) {
    bus_.silent[3] = true;
    bus_.probeWait = milliseconds(30);
    auto poller = Line(1.0, 2);
    std::vector<Turn> third;
    poller->Run(std::nullopt, [&](const drvhost::LineCycle& turn) {
        if (turn.index != 2) return;
        third.push_back({turn.index, clock_.now, turn.result, turn.change});
        EXPECT_TRUE(turn.turns->Offline() || third.size() < 3);
        if (third.size() == 8) stop_ = true;
    });
    ASSERT_EQ(third.size(), 8u);
    // Online it costs the whole chain's first request three times (two retries).
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(third[k].result.requests, 1);
        EXPECT_EQ(third[k].result.retried, 2);
    }
    EXPECT_EQ(third[2].change, DeviceTurns::Change::WentOffline);
    // Offline: one probe per period, between the others' chains (one of
    // 120 ms may be under way when it is due). The first comes after the
    // backoff (2 s); the next ones leave room within it for a slave that
    // answers again: the probe it missed and the one it answers (30 ms
    // each), a chain under way and its own (120 ms each): 1.70 s.
    for (int k = 3; k < 8; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(third[k].result.requests, 1);
        EXPECT_EQ(third[k].result.retried, 0);
        EXPECT_FALSE(third[k].result.completed);
        EXPECT_EQ(third[k].result.error, "read 0 count 4: timeout");
        EXPECT_EQ(third[k].change, DeviceTurns::Change::None);
        const auto gap = third[k].start - third[k - 1].start;
        const auto period = milliseconds(k == 3 ? 2000 : 1700);
        EXPECT_GE(gap, period + milliseconds(30));
        EXPECT_LE(gap, period + milliseconds(30 + 120));
    }
    // Three tries of the first read online, then probes only; the device
    // itself asked for nothing more than its three first reads.
    int whole = 0;
    int probes = 0;
    for (std::size_t k = 0; k < bus_.addressed.size(); ++k) {
        if (bus_.addressed[k] != 3) continue;
        (bus_.probed[k] ? probes : whole) += 1;
    }
    EXPECT_EQ(whole, 3 * 3);
    EXPECT_EQ(probes, 5);
    int reads = 0;
    for (const Json::Value& event : ReadJsonLines(dir_ / "events.jsonl")) {
        reads += event["event"] == "read" && event["dataId"] == 103 ? 1 : 0;
    }
    EXPECT_EQ(reads, 3);
    // The others never noticed: probes are for the offline device alone.
    for (std::size_t k = 0; k < bus_.addressed.size(); ++k) {
        EXPECT_TRUE(bus_.addressed[k] == 3 || !bus_.probed[k]) << "exchange " << k;
    }
}

// A probe answered is followed by the device's whole chain in the same
// turn, which brings it back: within the backoff of the slave's answering
// again, even when it does so just after a probe it missed.
TEST_F(LinePollerTest, AnAnsweredProbeBringsTheWholeCycleAtOnceWithinTheBackoff) {
    bus_.silent[3] = true;
    bus_.probeWait = milliseconds(30);
    auto poller = Line(1.0, 0);
    std::vector<Turn> third;
    FakeClock::TimePoint answeringAgain{};
    std::size_t exchangesBefore = 0;
    poller->Run(std::nullopt, [&](const drvhost::LineCycle& turn) {
        if (turn.index != 2) return;
        third.push_back({turn.index, clock_.now, turn.result, turn.change});
        // It answers again right after its second probe.
        if (third.size() == 5) {
            answeringAgain = clock_.now;
            exchangesBefore = bus_.addressed.size();
            bus_.silent[3] = false;
        }
        if (turn.change == DeviceTurns::Change::CameBack) stop_ = true;
    });
    // Three tries, two unanswered probes, then one turn: the probe answered
    // and the whole cycle.
    ASSERT_EQ(third.size(), 6u);
    EXPECT_EQ(third[5].change, DeviceTurns::Change::CameBack);
    EXPECT_TRUE(third[5].result.completed);
    EXPECT_EQ(third[5].result.requests, 6);
    EXPECT_LE(third[5].start - answeringAgain, std::chrono::seconds(2));
    // After its return: the probe, answered, then its six requests, with
    // no other slave's between.
    std::vector<std::size_t> its;
    for (std::size_t k = exchangesBefore; k < bus_.addressed.size(); ++k) {
        if (bus_.addressed[k] == 3) its.push_back(k);
    }
    ASSERT_EQ(its.size(), 7u);
    EXPECT_TRUE(bus_.probed[its[0]]);
    for (std::size_t k = 1; k < its.size(); ++k) {
        EXPECT_FALSE(bus_.probed[its[k]]);
        EXPECT_EQ(its[k], its[0] + k);
    }
}

// On a saturated line (every device always due) a dead slave's probes take
// at most their share of the wire, and the three others share the rest.
TEST_F(LinePollerTest, ProbesNeverStarveTheOthersOfASaturatedLine) {
    policy_ = drvhost::BusPolicy{3, 5.0, 60.0};
    auto alive = Line(0.0, 0);
    const auto start = clock_.now;
    Run(*alive, 100);
    const double aliveSeconds = std::chrono::duration<double>(clock_.now - start).count();
    EXPECT_NEAR(aliveSeconds, 4 * 100 * 0.12, 1e-6);

    monitors_.clear();
    bus_.silent[3] = true;
    bus_.addressed.clear();
    bus_.probed.clear();
    auto withDead = Line(0.0, 0);
    const auto from = clock_.now;
    const auto turns = Run(*withDead, 300);
    const double seconds = std::chrono::duration<double>(clock_.now - from).count();
    int probes = 0;
    int wholeWaits = -3;  // of slave 3 beyond the three tries
    for (std::size_t k = 0; k < bus_.addressed.size(); ++k) {
        if (bus_.probed[k]) {
            ++probes;
        } else if (bus_.addressed[k] == 3) {
            ++wholeWaits;
        }
    }
    // After the three tries that took it offline, the first probe after the
    // backoff, 5 s; the next ones 4.56 s from the end of the last (room for
    // two probes of 100 ms and two chains of 120 ms within the 5 s), as soon
    // as the chain under way when it falls due has ended. One of them, a
    // backoff limit on, waits the whole timeout (300 ms).
    const double offlineSeconds = seconds - 3 * 0.3;
    EXPECT_EQ(wholeWaits, 1);
    EXPECT_GE(probes + wholeWaits, 1 + std::floor((offlineSeconds - 5.0) / (4.66 + 0.12)));
    EXPECT_LE(probes + wholeWaits, 1 + std::ceil((offlineSeconds - 5.0) / 4.66));
    EXPECT_LE((probes * 0.1 + wholeWaits * 0.3) / seconds, drvhost::kProbeShare);
    // Each of the others: at least 0.95 of the rate it had with all four
    // alive, and the whole line but the probes and the three tries.
    const double rateAlive = 100 / aliveSeconds;
    const double rate = 300 / seconds;
    EXPECT_GE(rate, 0.95 * rateAlive);
    EXPECT_NEAR(3 * 300 * 0.12, seconds - probes * 0.1 - wholeWaits * 0.3 - 3 * 0.3, 1e-6);
    for (const Turn& turn : turns) {
        EXPECT_TRUE(turn.device == 2 || turn.result.completed);
    }
}

// A slave slower than the short wait (250 ms here, against 100 ms), offline
// from the start, is heard by the probe that waits the whole timeout (300
// ms), which comes one backoff limit after it went offline: back within the
// limit, one probe period with a chain under way, and its own slow cycle.
TEST_F(LinePollerTest, ASlowSlaveOfflineFromTheStartIsHeardByAProbeThatWaitsTheWholeTimeout) {
    policy_ = drvhost::BusPolicy{3, 5.0, 60.0};
    bus_.silent[3] = true;
    auto poller = Line(1.0, 0);
    FakeClock::TimePoint answeringAgain{};
    std::size_t exchangesBefore = 0;
    std::vector<Turn> third;
    poller->Run(std::nullopt, [&](const drvhost::LineCycle& turn) {
        if (turn.index != 2) return;
        third.push_back({turn.index, clock_.now, turn.result, turn.change});
        if (turn.change == DeviceTurns::Change::WentOffline) {
            // Powered up again at once, but slow.
            bus_.silent[3] = false;
            bus_.slow[3] = milliseconds(250);
            answeringAgain = clock_.now;
            exchangesBefore = bus_.addressed.size();
        }
        if (turn.change == DeviceTurns::Change::CameBack || third.size() > 100) stop_ = true;
    });
    ASSERT_EQ(third.back().change, DeviceTurns::Change::CameBack);
    EXPECT_TRUE(third.back().result.completed);
    const double back = std::chrono::duration<double>(third.back().start - answeringAgain).count();
    EXPECT_LE(back, 60.0 + 4.66 + 0.12 + 7 * 0.25 + 1e-9);
    // Every short probe missed it; the one that heard it waited the whole
    // timeout, and its cycle followed.
    std::vector<std::size_t> its;
    for (std::size_t k = exchangesBefore; k < bus_.addressed.size(); ++k) {
        if (bus_.addressed[k] == 3) its.push_back(k);
    }
    ASSERT_EQ(its.size(), third.size() - 3 + 6);
    for (std::size_t k = 0; k + 7 < its.size(); ++k) EXPECT_TRUE(bus_.probed[its[k]]) << k;
    for (std::size_t k = its.size() - 7; k < its.size(); ++k) EXPECT_FALSE(bus_.probed[its[k]]);
    EXPECT_GE(third.size() - 3, 12u);  // the first after 5 s, then every 4.56 to 4.78 s
}

// A dead slave over several backoff limits: one probe per limit waits the
// whole timeout, and with them its probes stay within their share.
TEST_F(LinePollerTest, ProbesThatWaitTheWholeTimeoutComeOncePerLimitWithinTheShare) {
    policy_ = drvhost::BusPolicy{3, 5.0, 60.0};
    bus_.silent[3] = true;
    auto poller = Line(0.0, 0);
    std::vector<double> wholeWaits;  // when each ended, in seconds
    double offlineAt = 0;
    int shortProbes = 0;
    const auto start = clock_.now;
    const auto since = [&] { return std::chrono::duration<double>(clock_.now - start).count(); };
    poller->Run(1100, [&](const drvhost::LineCycle& turn) {
        if (turn.index != 2) return;
        if (turn.change == DeviceTurns::Change::WentOffline) offlineAt = since();
        if (!turn.turns->Offline() || turn.change != DeviceTurns::Change::None) return;
        EXPECT_FALSE(turn.result.completed);
        if (bus_.probed.back()) {
            ++shortProbes;
        } else {
            wholeWaits.push_back(since());
        }
    });
    const double offlineSeconds = since() - offlineAt;
    ASSERT_GT(offlineSeconds, 380.0);
    ASSERT_GE(wholeWaits.size(), static_cast<std::size_t>(offlineSeconds / (60 + 4.78 + 0.3)));
    ASSERT_LE(wholeWaits.size(), static_cast<std::size_t>(offlineSeconds / 60));
    double last = offlineAt;
    for (const double at : wholeWaits) {
        EXPECT_GE(at - last, 60.0 + 0.3 - 1e-9);
        EXPECT_LE(at - last, 60.0 + 4.66 + 0.12 + 0.3 + 1e-9);
        last = at;
    }
    EXPECT_LE((shortProbes * 0.1 + static_cast<double>(wholeWaits.size()) * 0.3) / offlineSeconds,
              drvhost::kProbeShare);
}

// How often a probe waits the whole timeout: once per backoff limit, less
// often where the short probes leave too little of the share, and never
// less often than ten limits.
TEST(ProbePeriod, AWholeWaitComesOncePerLimitOrAsTheShareAllows) {
    const drvhost::BusPolicy policy{3, 5.0, 60.0};
    const struct {
        int offline;
        double probeSeconds;
        double period;
        double wholeSeconds;
        double wholeWaitPeriod;
    } kCases[] = {
        {1, 0.1, 4.56, 0.3, 60.0},      // room to spare: once per limit
        {1, 0.11, 4.39, 0.5, 70.2},     // 0.39 s more in what 2.44 % leaves of 3 %
        {1, 0.11, 4.78, 1.0, 118.59},   // alone on its line, a 1 s timeout
        {4, 0.11, 14.667, 1.0, 600.0},  // the short probes take the share: ten limits
        {32, 0.11, 60.0, 1.0, 600.0},   // beyond it already
        {1, 0.5, 4.0, 0.5, 60.0},       // the short wait is the whole timeout
    };
    for (const auto& c : kCases) {
        EXPECT_NEAR(
            drvhost::WholeWaitPeriod(policy, c.offline, c.probeSeconds, c.period, c.wholeSeconds),
            c.wholeWaitPeriod, 1e-2)
            << c.offline << " offline, probes of " << c.probeSeconds << " s every " << c.period
            << " s, whole waits of " << c.wholeSeconds << " s";
    }
}

// The more devices of a line are offline, the longer each one's period, so
// that their probes together keep within their share, up to the limit.
TEST(ProbePeriod, LeavesRoomWithinTheBackoffAndStretchesWithTheOfflineDevices) {
    const drvhost::BusPolicy policy{3, 5.0, 60.0};
    const drvhost::BusPolicy fast{3, 0.2, 0.4};
    const struct {
        const drvhost::BusPolicy& policy;
        int offline;
        double probeSeconds;
        double longestCycleSeconds;
        double period;
    } kCases[] = {
        {policy, 1, 0.11, 0.344, 4.092},   // 5 s less two probes and two cycles
        {policy, 1, 0.11, 0.0, 4.78},      // no cycle completed yet
        {policy, 4, 0.11, 0.344, 14.667},  // four of them: 0.44 s in 14.7 s
        {policy, 32, 0.11, 0.344, 60.0},   // at the limit
        {policy, 1, 0.3, 2.0, 10.0},       // slow probes on a slow line: their share
        {fast, 1, 0.01, 0.05, 0.3333},
    };
    for (const auto& c : kCases) {
        EXPECT_NEAR(
            drvhost::ProbePeriod(c.policy, c.offline, c.probeSeconds, c.longestCycleSeconds),
            c.period, 1e-3)
            << c.offline << " offline, probes of " << c.probeSeconds << " s, cycles of "
            << c.longestCycleSeconds << " s";
    }
}

// Every device of a line offline: each is probed once per stretched period.
TEST_F(LinePollerTest, AllOfALineOfflineAreProbedOnTheStretchedPeriod) {
    for (int slave = 1; slave <= 4; ++slave) bus_.silent[slave] = true;
    auto poller = Line(1.0, 0);
    std::vector<FakeClock::TimePoint> firstOnes;
    poller->Run(std::nullopt, [&](const drvhost::LineCycle& turn) {
        if (turn.index != 0 || !turn.turns->Offline()) return;
        firstOnes.push_back(clock_.now);
        EXPECT_NEAR(turn.turns->Backoff(), firstOnes.size() == 1 ? 2.0 : 4 * 0.1 / 0.03, 1e-9);
        if (firstOnes.size() == 5) stop_ = true;
    });
    ASSERT_EQ(firstOnes.size(), 5u);
    // From the third probe on, all four were offline when the last one ended.
    for (std::size_t k = 3; k < firstOnes.size(); ++k) {
        const double gap = std::chrono::duration<double>(firstOnes[k] - firstOnes[k - 1]).count();
        EXPECT_GE(gap, 4 * 0.1 / 0.03 + 0.1 - 1e-9) << "probe " << k;
        EXPECT_LE(gap, 4 * 0.1 / 0.03 + 0.1 + 3 * 0.1 + 1e-9) << "probe " << k;
    }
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
