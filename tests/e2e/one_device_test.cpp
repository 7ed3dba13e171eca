// The command line's one device is run as a site of one line: the line's
// retries, silence, offline handling and wire summary, and data ids on every
// event, as a site file's device has them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/e2e_support.h"

namespace e2e {
namespace {

// Seconds the wire summary says the frames and silences took.
double WireSeconds(const std::string& err, const std::string& port) {
    const std::string head = "drvhost: line " + port + ": ";
    for (const std::string& line : Lines(err)) {
        if (line.rfind(head, 0) != 0) continue;
        const auto at = line.find("frames and silences take ");
        if (at != std::string::npos) return std::atof(line.c_str() + at + 25);
    }
    return -1;
}

TEST(OneDevice, IsPolledAsALineWithItsSilenceWireSummaryAndDataIds) {
    TempDir dir;
    Simulator simulator(dir, {"--static"});
    const HostRun run = RunHost(dir, {"--port", simulator.Port(), "--cycles", "2", "--interval",
                                      "0.01", "--data-id", "7", "--silence", "100"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.Documents().size(), 2u);
    for (const Json::Value& event : run.events) {
        EXPECT_EQ(event["dataId"], 7) << event.toStyledString();
    }
    // Twelve exchanges, each after 100 ms of silence since the frame before
    // it (the first has none before it): the simulator answers at once, so
    // the wire counts the time they took, no more.
    EXPECT_NE(run.err.find("drvhost: line " + simulator.Port() + ": 12 exchanges in "),
              std::string::npos)
        << run.err;
    EXPECT_GE(WireSeconds(run.err, simulator.Port()), 1.1) << run.err;
}

// What the device goes without and the settings keys nothing reads are said
// once, before polling; the run goes on. With its signal map nothing is said.
TEST(OneDevice, SaysAtStartWhatItsSettingsLeaveOut) {
    TempDir dir;
    WriteText(dir / "settings.json", R"({"appSetting": {"b_mod": "5"}})");
    const HostRun bare = RunHost(dir, {"--simulate", "--cycles", "1", "--workdir", dir.Path(),
                                       "--settings", dir / "settings.json"});
    ASSERT_EQ(bare.status, 0) << bare.err;
    const auto lines = Lines(bare.err);
    const auto count = [&lines](const std::string& line) {
        return std::count(lines.begin(), lines.end(), line);
    };
    EXPECT_EQ(count("drvhost: device 1 has no signal map under " + dir / "ini" +
                    "/: per-signal alarms and reports are off"),
              1)
        << bare.err;
    EXPECT_EQ(count("drvhost: settings file " + dir / "settings.json" +
                    ": appSetting key \"b_mod\" is read by no mode of the device: ignored (its "
                    "keys: b_mode)"),
              1)
        << bare.err;

    const HostRun mapped =
        RunHost(dir, {"--simulate", "--cycles", "1", "--workdir", QK_EXAMPLES_DIR, "--settings",
                      std::string(QK_EXAMPLES_DIR) + "/settings-mode1.json"});
    ASSERT_EQ(mapped.status, 0) << mapped.err;
    EXPECT_EQ(mapped.err.find("has no signal map"), std::string::npos) << mapped.err;
    EXPECT_EQ(mapped.err.find("is read by no mode"), std::string::npos) << mapped.err;
}

TEST(OneDevice, AFailedExchangeIsTriedOnceMoreByDefault) {
    TempDir dir;
    // Every other request of the simulator's goes unanswered, on average.
    Simulator simulator(dir, {"--static", "--drop", "0.5"});
    const HostRun run = RunHost(dir, {"--port", simulator.Port(), "--cycles", "3", "--interval",
                                      "0.01", "--timeout", "100"});
    int dropped = 0;
    for (const Json::Value& entry : simulator.Log()) dropped += entry["outcome"] == "dropped";
    ASSERT_GT(dropped, 0) << "no request was dropped";
    // Each dropped request but those whose retry was dropped too was tried again.
    const auto requestsHeard = simulator.Log().size();
    const auto readsOfTheDevice = run.Named("read").size();
    EXPECT_GT(requestsHeard, readsOfTheDevice) << run.err;
}

TEST(OneDevice, ADeadDeviceIsOfflineAfterItsCyclesAndItsFailuresAreCounted) {
    TempDir dir;
    Simulator simulator(dir, {"--silent", "1"});
    const HostRun run =
        RunHost(dir, {"--port", simulator.Port(), "--cycles", "4", "--interval", "0.01",
                      "--timeout", "50", "--retries", "0", "--offline-after", "3", "--backoff",
                      "0.5", "--backoff-limit", "1"});
    // Offline, it does not hold a run of counted cycles open.
    EXPECT_EQ(run.status, 1) << run.err;  // no cycle completed
    const auto offline = run.Named("offline");
    ASSERT_EQ(offline.size(), 1u) << run.err;
    EXPECT_EQ(offline[0]["cycle"], 3);
    EXPECT_EQ(offline[0]["cyclesWithoutAnswer"], 3);
    EXPECT_EQ(offline[0]["dataId"], 1);
    const std::string name = "line " + simulator.Port() + " slave 1 (data id 1)";
    EXPECT_NE(
        run.err.find("drvhost: " + name +
                     " offline after 3 cycles without an answer; probed to be back within 0.5 s"),
        std::string::npos)
        << run.err;
    // The failure is said once, with what to check; the two after it are counted.
    const auto lines = Lines(run.err);
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(),
                   "drvhost: cycle 1 failed: read 0 count 4: timeout; check that the device is "
                   "set to 9600 baud, parity N and slave address 1"),
        1)
        << run.err;
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "drvhost: cycles 2 to 3 failed as cycle 1 did (2 times)"),
              1)
        << run.err;
}

}  // namespace
}  // namespace e2e
