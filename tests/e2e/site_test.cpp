// drvhost polling a site over pseudo-terminals: several monitors of
// qk52v-sim on one line, two lines at once, and a monitor that falls silent
// and answers again.
#include <signal.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/e2e_support.h"

namespace e2e {
namespace {

using std::chrono::seconds;

TEST(Site, FourMonitorsOnOneLineEachHoldOnlyTheirOwnSlavesValues) {
    TempDir dir;
    Simulator simulator(dir, OwnTemperatures(dir, {1, 2, 3, 4}));
    const HostRun run = RunSite(
        dir, "lines:\n" + SiteLineText(simulator.Port(), {{1, 101}, {2, 102}, {3, 103}, {4, 104}}),
        {"--cycles", "3", "--history", dir / "history.db"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto temperatures = TemperaturesByDataId(run);
    ASSERT_EQ(temperatures.size(), 4u);
    for (int slave = 1; slave <= 4; ++slave) {
        EXPECT_EQ(temperatures.at(100 + slave), std::vector<int>(3, 200 + slave));
    }
    // Every host call of the run is tagged with the data id of the device that made it.
    std::map<int, int> records;
    for (const Json::Value& event : run.events) {
        EXPECT_TRUE(event.isMember("dataId")) << event.toStyledString();
        if (event["event"] == "SendSP") ++records[event["dataId"].asInt()];
    }
    EXPECT_EQ(records, (std::map<int, int>{{101, 3}, {102, 3}, {103, 3}, {104, 3}}));
    // The simulator heard six requests per cycle for each slave.
    std::map<int, int> requests;
    for (const Json::Value& entry : simulator.Log()) ++requests[entry["slave"].asInt()];
    EXPECT_EQ(requests, (std::map<int, int>{{1, 18}, {2, 18}, {3, 18}, {4, 18}}));
    // One summary line per device per cycle.
    int summaries = 0;
    for (const std::string& line : Lines(run.err)) {
        if (line.rfind("slave ", 0) == 0 && line.find(" online: cycle ") != std::string::npos) {
            ++summaries;
        }
    }
    EXPECT_EQ(summaries, 12);

    // A second run restores each device's own newest record first.
    const HostRun again = RunSite(
        dir, "lines:\n" + SiteLineText(simulator.Port(), {{1, 101}, {2, 102}, {3, 103}, {4, 104}}),
        {"--cycles", "1", "--history", dir / "history.db"});
    ASSERT_EQ(again.status, 0) << again.err;
    std::map<int, int> restored;
    for (const Json::Value& document : again.Documents()) {
        if (document["cycle"] == 0) restored[document["dataId"].asInt()] = Tenths(document["doc"]);
    }
    EXPECT_EQ(restored, (std::map<int, int>{{101, 201}, {102, 202}, {103, 203}, {104, 204}}));
}

TEST(Site, TwoLinesAtOnceEachWithTwoMonitors) {
    TempDir dir, first, second;
    Simulator one(first, OwnTemperatures(first, {1, 2}));
    Simulator two(second, OwnTemperatures(second, {1, 2}));
    const HostRun run = RunSite(dir,
                                "lines:\n" + SiteLineText(one.Port(), {{1, 11}, {2, 12}}) +
                                    SiteLineText(two.Port(), {{1, 21}, {2, 22}}),
                                {"--cycles", "2"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto temperatures = TemperaturesByDataId(run);
    EXPECT_EQ(temperatures,
              (std::map<int, std::vector<int>>{
                  {11, {201, 201}}, {12, {202, 202}}, {21, {201, 201}}, {22, {202, 202}}}));
    for (const std::string& port : {one.Port(), two.Port()}) {
        EXPECT_NE(run.err.find("drvhost: line " + port + ": 24 exchanges"), std::string::npos)
            << run.err;
    }
}

// The simulator's link and the /dev/pts/N path it leads to are one port:
// refused before any line opens, in one line naming both lines of the file.
TEST(Site, TwoLinesNamingOnePortThroughItsLinkAndItsDevicePathAreRefused) {
    TempDir dir;
    Simulator simulator(dir);
    const std::string device = std::filesystem::read_symlink(simulator.Port());
    ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
    // The second line's port is at line 9 of the file, the first's at line 2.
    const HostRun run = RunSite(
        dir, "lines:\n" + SiteLineText(simulator.Port(), {{1, 1}}) + SiteLineText(device, {{1, 2}}),
        {"--cycles", "1"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "drvhost: site file " + dir / "site.yaml" + ", line 9: key \"port\": " +
                           device + " is already the port of the line at line 2, named there " +
                           simulator.Port() + "\n");
    EXPECT_TRUE(simulator.Log().empty());  // no request reached the simulator
}

TEST(Site, AMonitorThatFallsSilentGoesOfflineAndIsBackOnItsFirstAnswer) {
    TempDir dir;
    const std::string scenario = dir / "three.json";
    WriteText(scenario, R"({"silent": false})");
    Simulator simulator(dir, {"--slaves", "1-3", "--registers", "3=" + scenario});
    ChildProcess host(
        SiteCommand(dir,
                    "lines:\n" + SiteLineText(simulator.Port(), {{1, 101}, {2, 102}, {3, 103}},
                                              "    retries: 0\n    offlineAfter: 2\n"
                                              "    backoff: 1\n    backoffLimit: 2\n"),
                    {}),
        dir / "host.out", dir / "host.err");
    const auto seen = [&](const std::string& name) {
        return [&dir, name] {
            for (const Json::Value& event : ReadJsonLines(dir / "events.jsonl", true)) {
                if (event["event"] == name && event["dataId"] == 103) return true;
            }
            return false;
        };
    };
    ASSERT_TRUE(WaitUntil(seen("document"), seconds(10)));
    WriteText(scenario, R"({"silent": true})");
    simulator.Process().Signal(SIGHUP);
    ASSERT_TRUE(WaitUntil(seen("offline"), seconds(10))) << ReadText(dir / "host.err");
    WriteText(scenario, R"({"silent": false})");
    simulator.Process().Signal(SIGHUP);
    ASSERT_TRUE(WaitUntil(seen("online"), seconds(10))) << ReadText(dir / "host.err");
    host.Signal(SIGTERM);
    const HostRun run = CollectRun(dir, host.Wait(seconds(10)));
    EXPECT_EQ(run.status, 0) << run.err;

    const std::string name = "line " + simulator.Port() + " slave 3 (data id 103)";
    EXPECT_NE(run.err.find("drvhost: " + name +
                           " offline after 2 cycles without an answer; probed to be back "
                           "within 1 s of answering, at most 2 s apart"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("drvhost: " + name + " back online after "), std::string::npos);
    // In the order things happened: the first failure before the device went
    // offline, the failures counted while it was away before it is back.
    const auto at = [&run](const std::string& text) { return run.err.find(text); };
    EXPECT_LT(at(name + ": cycle"), at(name + " offline after")) << run.err;
    EXPECT_LT(at(" failed as cycle "), at(name + " back online after ")) << run.err;
    // Its failures while away are said once, then counted.
    int failuresSaid = 0;
    int failuresCounted = 0;
    for (const std::string& line : Lines(run.err)) {
        if (line.rfind("drvhost: " + name + ": cycle", 0) != 0) continue;
        failuresSaid += line.find(" failed: ") != std::string::npos;
        failuresCounted += line.find(" failed as cycle ") != std::string::npos;
    }
    EXPECT_EQ(failuresSaid, 1) << run.err;
    EXPECT_EQ(failuresCounted, 1) << run.err;
    // The others went on being polled while it was away.
    const auto offline = run.Named("offline");
    ASSERT_EQ(offline.size(), 1u);
    EXPECT_EQ(offline[0]["slave"], 3);
    EXPECT_EQ(offline[0]["cyclesWithoutAnswer"], 2);
    EXPECT_EQ(offline[0]["retrySeconds"], 1.0);
    std::map<int, int> afterOffline;
    bool away = false;
    for (const Json::Value& event : run.events) {
        if (event["event"] == "offline") away = true;
        if (event["event"] == "online") break;
        if (away && event["event"] == "document") ++afterOffline[event["dataId"].asInt()];
    }
    EXPECT_GT(afterOffline[101], 0);
    EXPECT_GT(afterOffline[102], 0);
    EXPECT_EQ(afterOffline.count(103), 0u);
}

// A line whose slaves all went away (their simulator killed) keeps being
// tried on its backoff: once they are back, they are polled again, and the
// run goes on until it is stopped. On two lines, the other line runs on
// meanwhile.
class SiteWithoutAnswers : public ::testing::TestWithParam<int> {};

TEST_P(SiteWithoutAnswers, SlavesThatCameBackArePolledAgain) {
    const int lineCount = GetParam();
    TempDir dir;
    std::vector<std::unique_ptr<TempDir>> folders;
    std::vector<std::unique_ptr<Simulator>> simulators;
    std::string site = "lines:\n";
    for (int line = 0; line < lineCount; ++line) {
        folders.push_back(std::make_unique<TempDir>());
        simulators.push_back(std::make_unique<Simulator>(
            *folders.back(), std::vector<std::string>{"--slaves", "1,2"}));
        const int first = 10 * (line + 1);
        site += SiteLineText(simulators.back()->Port(), {{1, first + 1}, {2, first + 2}},
                             "    retries: 0\n    offlineAfter: 1\n"
                             "    backoff: 0.2\n    backoffLimit: 0.4\n");
    }
    ChildProcess host(SiteCommand(dir, site, {}), dir / "host.out", dir / "host.err");
    // Every event named `name` of the devices of the first line, counted.
    const auto count = [&dir](const std::string& name) {
        int found = 0;
        for (const Json::Value& event : ReadJsonLines(dir / "events.jsonl", true)) {
            const int dataId = event["dataId"].asInt();
            if (event["event"] == name && (dataId == 11 || dataId == 12)) ++found;
        }
        return found;
    };
    ASSERT_TRUE(WaitUntil([&] { return count("document") >= 2; }, seconds(10)))
        << ReadText(dir / "host.err");

    simulators.front()->Process().Signal(SIGKILL);
    simulators.front()->Process().Wait(seconds(5));
    ASSERT_TRUE(WaitUntil([&] { return count("offline") == 2; }, seconds(10)))
        << ReadText(dir / "host.err");
    const int documentsBefore = count("document");
    simulators.front() =
        std::make_unique<Simulator>(*folders.front(), std::vector<std::string>{"--slaves", "1,2"});
    ASSERT_TRUE(WaitUntil([&] { return count("online") == 2; }, seconds(20)))
        << ReadText(dir / "host.err");
    ASSERT_TRUE(WaitUntil([&] { return count("document") >= documentsBefore + 4; }, seconds(10)))
        << ReadText(dir / "host.err");
    EXPECT_TRUE(host.Running());

    host.Signal(SIGTERM);
    const HostRun run = CollectRun(dir, host.Wait(seconds(10)));
    EXPECT_EQ(run.status, 0) << run.err;
    if (lineCount == 2) {
        // The second line was never offline and polled all along.
        for (const Json::Value& event : run.Named("offline")) {
            EXPECT_LT(event["dataId"].asInt(), 20);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, SiteWithoutAnswers, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) +
                                    (info.param == 1 ? "Line" : "Lines");
                         });

}  // namespace
}  // namespace e2e
