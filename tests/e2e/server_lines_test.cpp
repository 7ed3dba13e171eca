// drvhost polling lines reached over TCP: qk52v-sim serving over a socket,
// socat passing a pseudo-terminal line on as a serial server does, and
// servers that are down, drop the connection or never answer.
#include <signal.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/e2e_support.h"
#include "tests/support/tcp_peer.h"

namespace e2e {
namespace server_lines {
namespace {

using std::chrono::seconds;

const char* const kSocat = "/usr/bin/socat";  // installed by scripts/install-deps

std::size_t DocumentsSoFar(const TempDir& dir) {
    std::size_t documents = 0;
    for (const Json::Value& event : ReadJsonLines(dir / "events.jsonl", true)) {
        if (event["event"] == "document") ++documents;
    }
    return documents;
}

TEST(ServerLines, TwoServerLinesAndAPseudoTerminalLineAreAllPolled) {
    TempDir dir;
    SimulatorServer first(dir, "first", OwnTemperatures(dir, {1, 2}));
    SimulatorServer second(dir, "second", OwnTemperatures(dir, {3}));
    Simulator local(dir, OwnTemperatures(dir, {4}));
    const HostRun run =
        RunSite(dir,
                "lines:\n" + SiteLineText(first.Url(), {{1, 101}, {2, 102}}) +
                    SiteLineText(second.Url(), {{3, 103}}) + SiteLineText(local.Port(), {{4, 104}}),
                {"--cycles", "3"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto temperatures = TemperaturesByDataId(run);
    ASSERT_EQ(temperatures.size(), 4u);
    for (int slave = 1; slave <= 4; ++slave) {
        EXPECT_EQ(temperatures.at(100 + slave), std::vector<int>(3, 200 + slave));
    }
    // Each server heard its own slaves only.
    const auto bySlave = [](const std::vector<Json::Value>& log) {
        std::map<int, int> requests;
        for (const Json::Value& entry : log) ++requests[entry["slave"].asInt()];
        return requests;
    };
    EXPECT_EQ(bySlave(first.Log()), (std::map<int, int>{{1, 18}, {2, 18}}));
    EXPECT_EQ(bySlave(second.Log()), (std::map<int, int>{{3, 18}}));
    // Each line's wire summary names its server.
    EXPECT_NE(run.err.find(first.Url()), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(second.Url()), std::string::npos) << run.err;
}

// A server that is down when the run starts is waited for, not bad input,
// and polled once it is up.
TEST(ServerLines, AServerDownAtStartIsWaitedForAndPolledOnceUp) {
    TempDir dir;
    const int port = FreePort();
    ASSERT_NE(port, 0);
    const std::string url = "tcp://127.0.0.1:" + std::to_string(port);
    ChildProcess host(
        SiteCommand(
            dir,
            "lines:\n" + SiteLineText(url, {{1, 1}}, "    backoff: 0.2\n    backoffLimit: 0.4\n"),
            {}),
        dir / "host.out", dir / "host.err");
    ASSERT_TRUE(WaitUntil(
        [&] {
            return ReadText(dir / "host.err").find("cannot be reached yet") != std::string::npos;
        },
        seconds(10)))
        << ReadText(dir / "host.err");
    EXPECT_NE(ReadText(dir / "host.err")
                  .find("server " + url +
                        " cannot be reached yet (Connection refused): tried again after 0.2 s"),
              std::string::npos)
        << ReadText(dir / "host.err");
    EXPECT_EQ(DocumentsSoFar(dir), 0u);
    const SimulatorServer simulator(dir, "sim", {}, port);
    EXPECT_TRUE(WaitUntil([&] { return DocumentsSoFar(dir) >= 2; }, seconds(30)))
        << ReadText(dir / "host.err");
    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(seconds(10)), 0) << ReadText(dir / "host.err");
}

// The server goes away while the line is polled (killed, so the connection
// is reset) and comes back on its port: the line reconnects and polling
// goes on.
TEST(ServerLines, AConnectionLostWhilePollingIsMadeAnewOnceTheServerIsBack) {
    TempDir dir;
    auto simulator = std::make_unique<SimulatorServer>(dir, "before");
    const int port = simulator->Port();
    ChildProcess host(
        SiteCommand(dir,
                    "lines:\n" + SiteLineText(simulator->Url(), {{1, 1}},
                                              "    backoff: 0.2\n    backoffLimit: 0.4\n"),
                    {}),
        dir / "host.out", dir / "host.err");
    ASSERT_TRUE(WaitUntil([&] { return DocumentsSoFar(dir) >= 2; }, seconds(20)))
        << ReadText(dir / "host.err");
    simulator->Process().Signal(SIGKILL);
    simulator->Process().Wait(seconds(5));
    simulator.reset();
    const std::size_t before = DocumentsSoFar(dir);
    // Requests meanwhile fail; the device may go offline.
    ASSERT_TRUE(
        WaitUntil([&] { return ReadText(dir / "host.err").find("failed") != std::string::npos; },
                  seconds(20)))
        << ReadText(dir / "host.err");
    const SimulatorServer back(dir, "after", {}, port);
    EXPECT_TRUE(WaitUntil([&] { return DocumentsSoFar(dir) >= before + 2; }, seconds(30)))
        << ReadText(dir / "host.err");
    EXPECT_FALSE(back.Log().empty());
    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(seconds(10)), 0) << ReadText(dir / "host.err");
}

// A server that takes the connection and never answers: every exchange on
// its line times out and its device goes offline, while the other line's
// device is polled as usual.
TEST(ServerLines, AServerThatNeverAnswersCostsItsOwnLineOnly) {
    TempDir dir;
    test_support::TcpPeer silent;  // listens; the connection waits unanswered
    ASSERT_NE(silent.Port(), 0);
    Simulator local(dir, OwnTemperatures(dir, {2}));
    const HostRun run = RunSite(
        dir,
        "lines:\n" + SiteLineText(silent.Url(), {{1, 1}}, "    retries: 0\n    offlineAfter: 1\n") +
            SiteLineText(local.Port(), {{2, 2}}),
        {"--cycles", "3"});
    EXPECT_EQ(run.status, 1) << run.err;  // the silent one completed no cycle
    const auto temperatures = TemperaturesByDataId(run);
    EXPECT_EQ(temperatures.count(1), 0u);
    EXPECT_EQ(temperatures.at(2), std::vector<int>(3, 202));
    int offline = 0;
    for (const Json::Value& event : run.Named("offline")) offline += event["dataId"] == 1 ? 1 : 0;
    EXPECT_EQ(offline, 1) << run.err;
    EXPECT_NE(run.err.find("timeout"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("no polling cycle completed"), std::string::npos) << run.err;
}

// Two lines naming one server, by its name and by its address, are refused
// as bad input before anything is polled.
TEST(ServerLines, TwoLinesNamingOneServerAreRefused) {
    TempDir dir;
    const std::string port = std::to_string(FreePort());
    const HostRun run = RunSite(dir,
                                "lines:\n" + SiteLineText("tcp://localhost:" + port, {{1, 1}}) +
                                    SiteLineText("tcp://127.0.0.1:" + port, {{2, 2}}),
                                {"--cycles", "1"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("key \"port\": tcp://127.0.0.1:" + port +
                           " (which leads to 127.0.0.1:" + port +
                           ") is already the port of the line at line 2, named there "
                           "tcp://localhost:" +
                           port),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(run.Documents().empty());
}

// socat between drvhost and a simulator on a pseudo-terminal, as a serial
// server sits between a gateway and its line; one device named with --port.
TEST(ServerLines, SocatPassesAPseudoTerminalLineOnAsASerialServer) {
    TempDir dir;
    Simulator simulator(dir, OwnTemperatures(dir, {1}));
    const int port = FreePort();
    ASSERT_NE(port, 0);
    // -d -d: socat says on standard error when it listens.
    ChildProcess socat(
        {kSocat, "-d", "-d", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
         "FILE:" + simulator.Port() + ",raw,echo=0"},
        dir / "socat.out", dir / "socat.err");
    // A turn that finds no server counts as one of the three cycles, so the
    // host starts only once socat listens.
    ASSERT_TRUE(WaitUntil(
        [&] { return ReadText(dir / "socat.err").find("listening on") != std::string::npos; },
        seconds(10)))
        << ReadText(dir / "socat.err");
    const HostRun run =
        RunHost(dir, {"--port", "tcp://127.0.0.1:" + std::to_string(port), "--cycles", "3"});
    ASSERT_EQ(run.status, 0) << run.err << ReadText(dir / "socat.err");
    std::vector<int> temperatures;
    for (const Json::Value& document : run.Documents()) {
        temperatures.push_back(
            static_cast<int>(std::lround(document["doc"]["环境温度"].asDouble() * 10)));
    }
    EXPECT_EQ(temperatures, std::vector<int>(3, 201));
    EXPECT_EQ(simulator.Log().size(), 18u);
}

}  // namespace
}  // namespace server_lines
}  // namespace e2e
