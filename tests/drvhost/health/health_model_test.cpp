// The health model: the busy share of the last minute on a clock the test
// sets, device cycles and the runs of failures, copies taken by readers.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "tools/drvhost/health/busy_window.h"
#include "tools/drvhost/health/health_model.h"

namespace drvhost {
namespace {

using std::chrono::seconds;
using TimePoint = std::chrono::steady_clock::time_point;

// A thousand hours past the clock's epoch, so even an instant a full minute before the start lies
// after the epoch.
const TimePoint kStart{std::chrono::hours(1000)};

// One figure for the console, the pages, the health and /metrics: known once
// the line has been polled for a minute, never above the whole.
TEST(BusyWindow, ShareOfTheLastMinute) {
    const struct {
        const char* what;
        std::vector<std::pair<int, double>> adds;  // seconds after the start, busy seconds
        int at;                                    // seconds after the start
        std::optional<double> share;
    } kCases[] = {
        {"nothing added, under a minute", {}, 30, std::nullopt},
        {"at the start itself", {{0, 5}}, 0, std::nullopt},
        {"a single turn is no share", {{1, 0.34}}, 1, std::nullopt},
        {"half of the first ten seconds: not yet a minute", {{10, 5}}, 10, std::nullopt},
        {"a quiet first minute", {}, 60, 0.0},
        {"spread over a full minute", {{20, 6}, {40, 6}, {60, 6}}, 60, 0.3},
        {"turns older than a minute drop out", {{10, 30}, {70, 6}}, 70, 0.1},
        {"a quiet minute after a busy one", {{10, 30}}, 75, 0.0},
        {"the minute's edge excluded", {{10, 12}, {50, 6}}, 70, 0.1},
        {"more than the minute: the whole of it", {{59, 30}, {60, 40}}, 60, 1.0},
    };
    for (const auto& c : kCases) {
        BusyWindow window;
        window.Add(kStart, 0);
        for (const auto& [at, busy] : c.adds) window.Add(kStart + seconds(at), busy);
        const std::optional<double> share = window.Share(kStart + seconds(c.at));
        ASSERT_EQ(share.has_value(), c.share.has_value()) << c.what;
        if (share) {
            EXPECT_NEAR(*share, *c.share, 1e-9) << c.what;
        }
    }
    EXPECT_FALSE(BusyWindow().Share(kStart + seconds(600)).has_value());  // never started
}

TEST(HealthModel, LineTotalsAndWindowFromCumulativeWireCounts) {
    HealthModel model;
    const std::size_t line = model.AddLine("simulate", "bay1");
    model.SetPort(line, "/dev/pts/7");
    model.LineStarted(line, kStart);
    model.LineWire(line, kStart + seconds(30), 10, 6, 1);
    model.LineWire(line, kStart + seconds(90), 25, 9, 3);
    model.LineFailures(line, 2, 1);
    model.LineFailures(line, 1, 0);
    const LineHealth health = model.Line(line, kStart + seconds(90));
    EXPECT_EQ(health.port, "/dev/pts/7");
    EXPECT_EQ(health.name, "bay1");  // the port it learns leaves the name as it was
    EXPECT_EQ(health.exchanges, 25u);
    EXPECT_EQ(health.dropped, 3u);
    EXPECT_DOUBLE_EQ(health.busySeconds, 9);
    EXPECT_EQ(health.failedExchanges, 3u);
    EXPECT_EQ(health.retries, 1u);
    // Only the 3 s added at 90 s lie within the last minute.
    ASSERT_TRUE(health.busyShare.has_value());
    EXPECT_NEAR(*health.busyShare, 3.0 / 60, 1e-9);
    EXPECT_FALSE(model.Line(line, kStart + seconds(59)).busyShare.has_value());
    EXPECT_FALSE(health.portWaiting);

    // A port that went away says why until it is open again.
    model.LinePort(line, true, "cannot reopen /dev/pts/7: No such file or directory");
    EXPECT_TRUE(model.Line(line, kStart + seconds(91)).portWaiting);
    EXPECT_EQ(model.Line(line, kStart + seconds(91)).portFault,
              "cannot reopen /dev/pts/7: No such file or directory");
    model.LinePort(line, false, "cannot reopen /dev/pts/7: No such file or directory");
    EXPECT_FALSE(model.Line(line, kStart + seconds(92)).portWaiting);
    EXPECT_EQ(model.Line(line, kStart + seconds(92)).portFault, "");
}

// A line that is never quiet is said once as it begins, not at every
// exchange it costs; once quiet, a new bout is said again.
TEST(HealthModel, ANeverQuietLineBeginsOncePerBout) {
    HealthModel model;
    const std::size_t line = model.AddLine("/dev/ttyS0");
    const struct {
        bool neverQuiet;
        unsigned long givenUp;
        bool began;
    } kSteps[] = {{false, 0, false}, {true, 1, true},   {true, 2, false},
                  {true, 3, false},  {false, 3, false}, {true, 4, true}};
    for (const auto& step : kSteps) {
        EXPECT_EQ(model.LineQuiet(line, step.neverQuiet, step.givenUp), step.began) << step.givenUp;
        const LineHealth health = model.Line(line, kStart);
        EXPECT_EQ(health.neverQuiet, step.neverQuiet);
        EXPECT_EQ(health.neverQuietExchanges, step.givenUp);
    }
}

TEST(HealthModel, DeviceCyclesFailuresAndOnlineState) {
    HealthModel model;
    const std::size_t device = model.AddDevice(model.AddLine("/dev/ttyS0"), 101, 2);
    EXPECT_FALSE(model.Device(device).online);

    model.CycleCompleted(device, 1700000000, 0.25);
    // The number after the device marks the failure's place in its run: the first failure sets
    // `first`, and each one with the same error moves `last` on.
    model.CycleFailed(device, 2, "timeout");
    model.CycleFailed(device, 3, "timeout");
    DeviceHealth health = model.Device(device);
    // Failed cycles alone do not take a device offline; here only SetOnline does.
    EXPECT_TRUE(health.online);
    EXPECT_EQ(health.cyclesCompleted, 1u);
    EXPECT_EQ(health.cyclesFailed, 2u);
    EXPECT_EQ(health.consecutiveFailures, 2u);
    EXPECT_EQ(health.lastError, "timeout");
    EXPECT_EQ(health.lastCycleWall, 1700000000);
    EXPECT_DOUBLE_EQ(health.lastCycleSeconds, 0.25);
    EXPECT_EQ(health.failures.first, 2u);
    // Repeats leave out the failure that opened the run, so two timeouts give 1 here but 2 in
    // consecutiveFailures.
    EXPECT_EQ(health.failures.repeats, 1u);

    // A different error ends the timeout run, which is handed back to the caller, and opens a new
    // run for the CRC error.
    const FailureRun ended = model.CycleFailed(device, 4, "CRC error");
    EXPECT_EQ(ended.error, "timeout");
    EXPECT_EQ(ended.last, 3u);
    model.SetOnline(device, false);
    EXPECT_FALSE(model.Device(device).online);

    // A completed cycle closes the open run, returns it, resets the consecutive count and brings
    // the device back online.
    const FailureRun closed = model.CycleCompleted(device, 1700000009, 0.5);
    EXPECT_EQ(closed.error, "CRC error");
    health = model.Device(device);
    EXPECT_TRUE(health.online);
    EXPECT_EQ(health.consecutiveFailures, 0u);
    EXPECT_EQ(health.lastError, "CRC error");  // kept for readers after the run
    EXPECT_TRUE(health.failures.error.empty());
}

// The site's id and the names go into every snapshot; what the outputs call
// a device or a line without a name is its data id or its port.
TEST(HealthModel, SnapshotsCarryTheSiteAndTheNames) {
    HealthModel model;
    model.SetSite("north");
    const std::size_t named = model.AddLine("/dev/ttyUSB0", "bay1");
    const std::size_t unnamed = model.AddLine("tcp://gw:4001");
    model.AddDevice(named, 17, 1, "pdu-17");
    model.AddDevice(unnamed, 18, 1);
    const HealthSnapshot snapshot = model.Snapshot(kStart);
    EXPECT_EQ(snapshot.site, "north");
    EXPECT_EQ(snapshot.lines.at(0).Label(), "bay1");
    EXPECT_EQ(snapshot.lines.at(1).Label(), "tcp://gw:4001");
    EXPECT_EQ(snapshot.devices.at(0).Label(), "pdu-17");
    EXPECT_EQ(snapshot.devices.at(1).Label(), "18");
    EXPECT_EQ(snapshot.devices.at(1).name, "");
}

// A reload takes a line out and adds one: snapshots leave the removed line
// and its devices out, and each device points at its line as placed, while
// the model's indices go on naming the same lines.
TEST(HealthModel, SnapshotsLeaveOutALineTakenOut) {
    HealthModel model;
    const std::size_t first = model.AddLine("/dev/ttyS0", "bay1");
    const std::size_t second = model.AddLine("/dev/ttyS1", "bay2");
    model.AddDevice(first, 11, 1);
    const std::size_t removed = model.AddDevice(second, 21, 1);
    model.RemoveLine(second);
    const std::size_t third = model.AddLine("/dev/ttyS2", "bay3");
    const std::size_t added = model.AddDevice(third, 31, 1, "pdu");
    model.CycleCompleted(added, 1700000000, 0.3);
    model.LineFailures(third, 2, 1);

    const HealthSnapshot snapshot = model.Snapshot(kStart);
    ASSERT_EQ(snapshot.lines.size(), 2U);
    EXPECT_EQ(snapshot.lines[0].name, "bay1");
    EXPECT_EQ(snapshot.lines[1].name, "bay3");
    EXPECT_EQ(snapshot.lines[1].failedExchanges, 2U);
    EXPECT_EQ(snapshot.lineIds, (std::vector<std::size_t>{first, third}));
    ASSERT_EQ(snapshot.devices.size(), 2U);
    EXPECT_EQ(snapshot.devices[0].dataId, 11U);
    EXPECT_EQ(snapshot.devices[0].line, 0U);
    EXPECT_EQ(snapshot.devices[1].dataId, 31U);
    EXPECT_EQ(snapshot.devices[1].line, 1U);
    EXPECT_EQ(snapshot.devices[1].cyclesCompleted, 1U);
    // The removed device's index still names it, for its line's closing report.
    EXPECT_EQ(model.Device(removed).dataId, 21U);
}

// A line's own snapshot holds every line but only that line's devices, each
// as the whole snapshot has it.
TEST(HealthModel, ALinesSnapshotHoldsOnlyItsOwnDevices) {
    HealthModel model;
    const std::size_t first = model.AddLine("/dev/ttyS0", "bay1");
    const std::size_t second = model.AddLine("/dev/ttyS1", "bay2");
    model.AddDevice(first, 11, 1);
    const std::size_t own = model.AddDevice(second, 21, 1);
    model.AddDevice(first, 12, 2);
    model.AddDevice(second, 22, 2);
    model.CycleCompleted(own, 1700000000, 0.3);

    const HealthSnapshot whole = model.Snapshot(kStart);
    const HealthSnapshot line = model.LineSnapshot(second, kStart);
    ASSERT_EQ(line.lines.size(), 2U);
    ASSERT_EQ(line.devices.size(), 2U);
    EXPECT_EQ(line.devices[0].dataId, 21U);
    EXPECT_EQ(line.devices[1].dataId, 22U);
    EXPECT_EQ(line.devices[0].line, 1U);
    EXPECT_EQ(line.devices[0].cyclesCompleted, 1U);
    ASSERT_EQ(whole.devices.size(), 4U);
    EXPECT_EQ(whole.devices[1].dataId, 21U);
    EXPECT_EQ(whole.devices[1].cyclesCompleted, line.devices[0].cyclesCompleted);
}

TEST(HealthModel, SnapshotsAreWholeWhileLinesReport) {
    HealthModel model;
    const std::size_t line = model.AddLine("/dev/ttyS0");
    const std::size_t device = model.AddDevice(line, 1, 1);
    model.LineStarted(line, kStart);
    model.SetRun({true, true, 4, 1});
    std::thread writer([&] {
        // The line gets k as its total while each completed cycle adds one, so both counts end at
        // 2000.
        for (unsigned long k = 1; k <= 2000; ++k) {
            model.LineWire(line, kStart + seconds(1), k, 0, 0);
            model.CycleCompleted(device, 0, 0);
        }
    });
    for (int k = 0; k < 200; ++k) {
        const HealthSnapshot snapshot = model.Snapshot(kStart + seconds(1));
        ASSERT_EQ(snapshot.lines.size(), 1u);
        ASSERT_EQ(snapshot.devices.size(), 1u);
        // How far the writer has come is unknown here, so only the upper bound can be checked.
        EXPECT_LE(snapshot.devices[0].cyclesCompleted, 2000u);
        EXPECT_EQ(snapshot.run.outboxBacklog, 4);
    }
    // Exact totals can be expected only once the writer has finished.
    writer.join();
    const HealthSnapshot last = model.Snapshot(kStart + seconds(1));
    EXPECT_EQ(last.lines[0].exchanges, 2000u);
    EXPECT_EQ(last.devices[0].cyclesCompleted, 2000u);
}

}  // namespace
}  // namespace drvhost
