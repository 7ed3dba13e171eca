// Writes carried out by a line of four monitors (the real plug-in, slaves in
// memory, a clock that moves only as exchanges take time): each write goes
// out between two device chains, never inside one, a write queued while the
// line sleeps waits for no device's turn, and a silent slave's write ends
// in timeout while its neighbours keep their cycles.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/drvhost/writes/desk_fixture.h"
#include "tests/support/bus_monitor.h"
#include "tests/support/e2e_support.h"
#include "tests/support/fake_line.h"
#include "tests/support/quiet_output.h"
#include "tools/drvhost/plugin/device_control.h"
#include "tools/drvhost/plugin/plugin_loader.h"
#include "tools/drvhost/poll/line_poller.h"

namespace e2e {
namespace {

using std::chrono::milliseconds;

// A clock whose sleeps can be listened to: a request may come while the
// line sleeps.
class ListenedClock : public FakeClock {
public:
    std::function<void()> onSleep;
    void SleepUntil(TimePoint when, const std::atomic<bool>& stop) override {
        FakeClock::SleepUntil(when, stop);
        if (onSleep) onSleep();
    }
};

// Every exchange on the bus, with when it started.
class Witness : public drvhost::ModbusLine {
public:
    Witness(FakeBus& bus, FakeClock& clock) : bus_(bus), clock_(clock) {}
    bool Exchange(const drvhost::ModbusRequest& request, std::vector<unsigned char>& reply,
                  std::string& error) override {
        seen.push_back({request, clock_.now});
        const bool answered = bus_.Exchange(request, reply, error);
        if (onExchange) onExchange(seen.size());
        return answered;
    }
    struct Seen {
        drvhost::ModbusRequest request;
        FakeClock::TimePoint at;
    };
    std::vector<Seen> seen;
    // Runs once each exchange is over, while the chain goes on: a request
    // may come at any moment.
    std::function<void(std::size_t)> onExchange;

private:
    FakeBus& bus_;
    FakeClock& clock_;
};

drvhost::WriteSettings AllowEach() {
    drvhost::WriteSettings settings;
    settings.given = true;
    for (std::uint32_t dataId = 101; dataId <= 104; ++dataId) {
        settings.allow.push_back({dataId, 4097, 2, {0, 0}, {1000, 1000}, false, 1});
    }
    return settings;
}

class WritesOnLine : public ::testing::Test {
protected:
    WritesOnLine()
        : plugin_(QK_PLUGIN_PATH),
          log_(dir_ / "events.jsonl"),
          bus_(clock_),
          witness_(bus_, clock_),
          desk_(dir_ / "history.db", AllowEach(), Targets(), &clock_) {}

    static std::vector<drvhost::WriteTarget> Targets() {
        std::vector<drvhost::WriteTarget> targets;
        for (std::size_t k = 0; k < 4; ++k) {
            targets.push_back({static_cast<std::uint32_t>(101 + k), "", 0, k});
        }
        return targets;
    }

    // Four monitors at slaves 1 to 4 every `interval` seconds, carrying out
    // the desk's writes between chains as the run does.
    std::unique_ptr<drvhost::LinePoller> Line(double interval) {
        auto poller = std::make_unique<drvhost::LinePoller>(witness_, clock_, stop_, 1, policy_);
        for (int slave = 1; slave <= 4; ++slave) {
            monitors_.push_back(std::make_unique<BusMonitor>(
                plugin_, log_, clock_, slave, static_cast<std::uint32_t>(100 + slave)));
            poller->Add(monitors_.back()->device, monitors_.back()->transport,
                        monitors_.back()->log, interval);
        }
        drvhost::LinePoller::Interlude interlude;
        interlude.waiting = [this] { return desk_.desk->Waiting(0); };
        interlude.run = [this](drvhost::LinePoller& line) {
            desk_.desk->CarryOut(0, [&](std::size_t index, const drvhost::WriteRequest& write) {
                SPModbus& device = monitors_.at(index)->device;
                drvhost::IssueWrite(device, write);
                const drvhost::ChainResult result = line.RunChain(index);
                return drvhost::LineWriteResult{drvhost::WriteOutcome(device), result.error};
            });
        };
        poller->SetInterlude(std::move(interlude));
        return poller;
    }

    // Runs `cycles` turns of each device; `atTurn` hears each turn ended.
    void Run(drvhost::LinePoller& poller, unsigned long cycles,
             const std::function<void(const drvhost::LineCycle&)>& atTurn = {}) {
        chainEnds_.insert(0);
        poller.Run(cycles, [&](const drvhost::LineCycle& turn) {
            chainEnds_.insert(witness_.seen.size());
            turns_.push_back(turn.index);
            if (atTurn) atTurn(turn);
        });
    }

    // Where the write frames are in the bus's exchanges.
    std::vector<std::size_t> Writes() const {
        std::vector<std::size_t> at;
        for (std::size_t k = 0; k < witness_.seen.size(); ++k) {
            if (witness_.seen[k].request.kind != drvhost::ModbusRequest::Kind::ReadHolding) {
                at.push_back(k);
            }
        }
        return at;
    }

    test_support::QuietOutput quiet_;  // the plug-in's own lines
    TempDir dir_;
    drvhost::LoadedPlugin plugin_;
    drvhost::EventLog log_;
    ListenedClock clock_;
    FakeBus bus_;
    Witness witness_;
    Desk desk_;
    std::atomic<bool> stop_{false};
    drvhost::BusPolicy policy_{3, 2.0, 16.0};
    std::vector<std::unique_ptr<BusMonitor>> monitors_;
    std::set<std::size_t> chainEnds_;  // exchanges on the bus when each chain ended
    std::vector<std::size_t> turns_;
};

TEST_F(WritesOnLine, EachWriteGoesBetweenTwoChains) {
    auto line = Line(1.0);
    int asked = 0;
    Run(*line, 5, [&](const drvhost::LineCycle& turn) {
        // A request as each turn ends, for every device in turn; the
        // neighbour's chain may already be under way when it is taken.
        const std::size_t device = (turn.index + 1) % 4;
        const int number = asked++;
        desk_.Submit("w" + std::to_string(number), std::to_string(101 + device), 4097,
                     {static_cast<std::uint16_t>(number + 1), 1});
    });
    // The last turn's request too: the line takes it before it ends.
    const std::vector<std::size_t> writes = Writes();
    ASSERT_EQ(writes.size(), 20u);
    for (const std::size_t at : writes) {
        // Every write starts where a chain or a write ended, and is followed
        // by no read of the same chain.
        EXPECT_TRUE(chainEnds_.count(at) != 0 ||
                    witness_.seen[at - 1].request.kind != drvhost::ModbusRequest::Kind::ReadHolding)
            << "write at exchange " << at;
        EXPECT_EQ(witness_.seen[at].request.Function(), 16);
    }
    ASSERT_EQ(desk_.settled.size(), 20u);
    for (std::size_t k = 0; k < 20; ++k) {
        EXPECT_EQ(desk_.settled[k].outcome, "acknowledged") << desk_.settled[k].id;
    }
    // Each write reached its own slave with its values.
    EXPECT_EQ(witness_.seen[writes[0]].request.slave, 2);
    EXPECT_EQ(witness_.seen[writes[0]].request.values, (std::vector<std::uint16_t>{1, 1}));
}

TEST_F(WritesOnLine, AWriteQueuedWhileTheLineSleepsGoesOutAtOnce) {
    // Four chains a minute: the line sleeps most of it.
    auto line = Line(60.0);
    FakeClock::TimePoint askedAt{};
    clock_.onSleep = [&] {
        if (askedAt != FakeClock::TimePoint{} ||
            clock_.now < FakeClock::TimePoint{} + std::chrono::seconds(5))
            return;
        askedAt = clock_.now;
        desk_.Submit("sleeping", "103", 4097, {9});
    };
    Run(*line, 2);
    const std::vector<std::size_t> writes = Writes();
    ASSERT_EQ(writes.size(), 1u);
    const auto waited = witness_.seen[writes[0]].at - askedAt;
    // Within one sleeping step, not at the next device's turn a minute on.
    EXPECT_LE(waited, milliseconds(20));
    EXPECT_EQ(witness_.seen[writes[0]].request.Function(), 6);
    ASSERT_EQ(desk_.settled.size(), 1u);
    EXPECT_EQ(desk_.settled[0].outcome, "acknowledged");
}

TEST_F(WritesOnLine, ARequestTakenDuringAChainWaitsAtMostForThatChain) {
    // The line is never idle: each device is due again before its turn comes.
    auto line = Line(0.05);
    std::map<std::string, FakeClock::TimePoint> askedAt;
    witness_.onExchange = [&](std::size_t exchanges) {
        if (exchanges % 23 != 0) return;
        const std::string id = "busy" + std::to_string(askedAt.size());
        askedAt[id] = clock_.now;
        desk_.Submit(id, std::to_string(101 + askedAt.size() % 4), 4097, {1});
    };
    double longestChain = 0;
    Run(*line, 20, [&](const drvhost::LineCycle& turn) {
        longestChain = std::max(longestChain, turn.result.seconds);
    });
    ASSERT_GE(askedAt.size(), 10u);
    ASSERT_EQ(desk_.settled.size(), askedAt.size());
    const std::vector<std::size_t> writes = Writes();
    ASSERT_EQ(writes.size(), askedAt.size());
    double longestWait = 0;
    for (std::size_t k = 0; k < writes.size(); ++k) {
        const std::string id = "busy" + std::to_string(k);
        const double waited =
            std::chrono::duration<double>(witness_.seen[writes[k]].at - askedAt[id]).count();
        EXPECT_LE(waited, longestChain) << id;
        EXPECT_EQ(desk_.settled[k].outcome, "acknowledged");
        longestWait = std::max(longestWait, waited);
    }
    RecordProperty("longestChainMs", static_cast<int>(longestChain * 1000));
    RecordProperty("longestWaitMs", static_cast<int>(longestWait * 1000));
    RecordProperty("writes", static_cast<int>(writes.size()));
}

TEST_F(WritesOnLine, ASilentSlavesWriteTimesOutAndItsNeighboursKeepTheirCycles) {
    bus_.silent[2] = true;
    auto line = Line(1.0);
    bool asked = false;
    Run(*line, 8, [&](const drvhost::LineCycle&) {
        if (asked) return;
        asked = true;
        desk_.Submit("to-silent", "102", 4097, {5});
    });
    ASSERT_EQ(desk_.settled.size(), 1u);
    EXPECT_EQ(desk_.settled[0].outcome, "timeout");
    EXPECT_FALSE(desk_.settled[0].reason.empty());
    // The write went out on the line's retries, then the line went on.
    std::size_t toSilent = 0;
    for (const std::size_t at : Writes()) toSilent += witness_.seen[at].request.slave == 2 ? 1 : 0;
    EXPECT_EQ(toSilent, 2u);
    for (std::size_t device : {0u, 2u, 3u}) {
        EXPECT_EQ(std::count(turns_.begin(), turns_.end(), device), 8) << device;
    }
    const std::vector<drvhost::AuditRow> rows = desk_.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, "timeout");
}

}  // namespace
}  // namespace e2e
