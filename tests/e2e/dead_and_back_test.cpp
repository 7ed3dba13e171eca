// A monitor on a paced 9600-baud line of four that falls silent and answers
// again: offline it costs the line one short probe now and then, and once it
// answers its first whole cycle completes within the backoff (5 s).
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/e2e_support.h"

namespace e2e {
namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::seconds;

// The requests the simulator logged in `log` for slave 3.
std::vector<Json::Value> RequestsTo3(const std::string& log) {
    std::vector<Json::Value> found;
    for (const Json::Value& entry : ReadJsonLines(log, true)) {
        if (entry["slave"] == 3) found.push_back(entry);
    }
    return found;
}

TEST(DeadAndBack, ASlaveThatAnswersAgainCompletesACycleWithinTheBackoff) {
    TempDir dir;
    const std::string scenario = dir / "three.json";
    WriteText(scenario, R"({"silent": true})");
    Simulator simulator(
        dir, {"--slaves", "1-4", "--pace", "--baud", "9600", "--registers", "3=" + scenario});
    // The default backoff, 5 s.
    ChildProcess host(
        SiteCommand(
            dir,
            "lines:\n" + SiteLineText(simulator.Port(), {{1, 101}, {2, 102}, {3, 103}, {4, 104}},
                                      "    retries: 0\n    offlineAfter: 2\n"),
            {}),
        dir / "host.out", dir / "host.err");
    const auto seen = [&dir](const std::string& name) {
        for (const Json::Value& event : ReadJsonLines(dir / "events.jsonl", true)) {
            if (event["event"] == name && event["dataId"] == 103) return true;
        }
        return false;
    };
    ASSERT_TRUE(WaitUntil([&] { return seen("offline"); }, seconds(10)))
        << ReadText(dir / "host.err");
    const auto offlineSeen = Steady::now();
    const std::size_t tries = RequestsTo3(dir / "sim.log").size();

    // It answers again right after a probe it missed: the longest wait.
    ASSERT_TRUE(WaitUntil([&] { return RequestsTo3(dir / "sim.log").size() > tries; }, seconds(10)))
        << ReadText(dir / "host.err");
    WriteText(scenario, R"({"silent": false})");
    simulator.Process().Signal(SIGHUP);
    const auto answering = Steady::now();
    ASSERT_TRUE(WaitUntil([&] { return seen("online"); }, seconds(10)))
        << ReadText(dir / "host.err");
    host.Signal(SIGTERM);
    const HostRun run = CollectRun(dir, host.Wait(seconds(10)));
    EXPECT_EQ(run.status, 0) << run.err;

    // On drvhost's clock the device was offline for offlineMs, which began
    // no later than the test saw it begin: so from its answering again to
    // its first completed cycle took at most offlineMs less the test's own
    // span from seeing it go offline to its answering.
    const auto online = run.Named("online");
    ASSERT_EQ(online.size(), 1u);
    const double away = online[0]["offlineMs"].asDouble() / 1000;
    const double before = std::chrono::duration<double>(answering - offlineSeen).count();
    EXPECT_GT(before, 4.0);  // the first probe came one backoff after going offline
    EXPECT_LE(away - before, 5.0) << "offline " << away << " s, answering again after " << before;
    // That cycle completed: its document is the device's next.
    bool documented = false;
    for (const Json::Value& event : run.Named("document")) {
        documented = documented || (event["dataId"] == 103 && event["cycle"] == online[0]["cycle"]);
    }
    EXPECT_TRUE(documented);

    // While offline it cost the line probes alone: its first read, once each.
    const auto requests = RequestsTo3(dir / "sim.log");
    ASSERT_GT(requests.size(), tries + 1);
    int probes = 0;
    for (std::size_t k = tries; k < requests.size(); ++k) {
        if (requests[k]["outcome"] != "silent") break;
        EXPECT_EQ(requests[k]["start"], 0);
        EXPECT_EQ(requests[k]["count"], 4);
        ++probes;
    }
    EXPECT_GE(probes, 1);
    EXPECT_LE(probes, 3);
    // The others went on all along.
    for (const int dataId : {101, 102, 104}) {
        int documents = 0;
        for (const Json::Value& event : run.Named("document")) {
            documents += event["dataId"] == dataId ? 1 : 0;
        }
        EXPECT_GT(documents, 5) << dataId;
    }
}

}  // namespace
}  // namespace e2e
