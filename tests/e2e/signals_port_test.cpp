// drvhost as a service is stopped and raced for its port: a stop signal ends
// the run at once with the history committed, SIGPIPE does not end it (nor
// does SIGHUP, a reload: reload_test.cpp), and a second drvhost on the same
// port is turned away.
#include <sqlite3.h>

#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>

#include "history_rows.h"
#include "tests/support/e2e_support.h"

namespace e2e {
namespace {

std::size_t Count(const std::string& events, const char* name) {
    std::size_t count = 0;
    for (const Json::Value& event : ReadJsonLines(events, true)) count += event["event"] == name;
    return count;
}

struct StopCase {
    const char* what;
    int signal;
};

void PrintTo(const StopCase& c, std::ostream* out) {
    *out << c.what;
}

class StopSignal : public ::testing::TestWithParam<StopCase> {};

// Polling with history until the signal: every saved record is in the file
// and SQLite's log is gone, as after a run that ran out of cycles.
TEST_P(StopSignal, EndsTheRunWithTheHistoryCommitted) {
    TempDir dir;
    Simulator simulator(dir, {"--static"});
    const std::string history = dir / "history.db";
    ChildProcess host(
        HostCommand(dir, {"--port", simulator.Port(), "--interval", "0.05", "--history", history}),
        dir / "host.out", dir / "host.err");
    const std::string events = dir / "events.jsonl";
    ASSERT_TRUE(WaitUntil([&] { return Count(events, "document") >= 2; }, std::chrono::seconds(10)))
        << ReadText(dir / "host.err");
    host.Signal(GetParam().signal);
    ASSERT_EQ(host.Wait(std::chrono::seconds(5)), 0) << ReadText(dir / "host.err");
    // Looked at first: a reader of the file may leave a log of its own.
    EXPECT_FALSE(std::filesystem::exists(history + "-wal"));
    EXPECT_EQ(HistoryRows(history), static_cast<long long>(Count(events, "SaveDeviceHistory")));
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal,
                         ::testing::Values(StopCase{"SIGTERM", SIGTERM},
                                           StopCase{"SIGINT", SIGINT}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                             return std::string(info.param.what);
                         });

TEST(BrokenPipe, DoesNotEndTheRun) {
    TempDir dir;
    Simulator simulator(dir, {"--static"});
    ChildProcess host(HostCommand(dir, {"--port", simulator.Port(), "--interval", "0.05"}),
                      dir / "host.out", dir / "host.err");
    const std::string events = dir / "events.jsonl";
    ASSERT_TRUE(
        WaitUntil([&] { return Count(events, "document") >= 1; }, std::chrono::seconds(10)));
    host.Signal(SIGPIPE);
    const std::size_t before = Count(events, "document");
    EXPECT_TRUE(
        WaitUntil([&] { return Count(events, "document") > before; }, std::chrono::seconds(10)));
    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(std::chrono::seconds(5)), 0) << ReadText(dir / "host.err");
}

class StopWhileWaiting : public ::testing::TestWithParam<StopCase> {};

// The slave never answers and the timeout is a minute: the stop does not
// wait for it. No cycle completed, so the status is 1.
TEST_P(StopWhileWaiting, EndsTheRunWithoutWaitingForTheReply) {
    TempDir dir;
    Simulator simulator(dir, {"--static", "--drop", "1"});
    ChildProcess host(HostCommand(dir, {"--port", simulator.Port(), "--timeout", "60000"}),
                      dir / "host.out", dir / "host.err");
    const std::string events = dir / "events.jsonl";
    ASSERT_TRUE(WaitUntil([&] { return Count(events, "read") >= 1; }, std::chrono::seconds(10)));
    host.Signal(GetParam().signal);
    EXPECT_EQ(host.Wait(std::chrono::seconds(2)), 1) << ReadText(dir / "host.err");
    EXPECT_EQ(Count(events, "error"), 0u);  // a stop is no fault of the line
}

INSTANTIATE_TEST_SUITE_P(Signals, StopWhileWaiting,
                         ::testing::Values(StopCase{"SIGINT", SIGINT},
                                           StopCase{"SIGTERM", SIGTERM}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                             return std::string(info.param.what);
                         });

TEST(ExclusivePort, ASecondDrvhostIsTurnedAwayNamingTheHolder) {
    TempDir dir;
    TempDir other;
    Simulator simulator(dir, {"--static"});
    ChildProcess first(HostCommand(dir, {"--port", simulator.Port(), "--interval", "0.05"}),
                       dir / "host.out", dir / "host.err");
    ASSERT_TRUE(WaitUntil([&] { return Count(dir / "events.jsonl", "document") >= 1; },
                          std::chrono::seconds(10)));

    ChildProcess second(HostCommand(other, {"--port", simulator.Port(), "--cycles", "1"}),
                        other / "host.out", other / "host.err");
    EXPECT_EQ(second.Wait(std::chrono::seconds(10)), 2);
    const std::string err = ReadText(other / "host.err");
    EXPECT_EQ(Lines(err),
              std::vector<std::string>{"drvhost: cannot open serial port " + simulator.Port() +
                                       ": in use by process " + std::to_string(first.Pid())});
    EXPECT_TRUE(first.Running());
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(std::chrono::seconds(5)), 0);
}

// A port that does not exist yet (an adapter plugged in late) is no bad
// input: drvhost says it waits for it, and polls it once it is there.
TEST(LatePort, IsWaitedForAndPolledOnceItIsThere) {
    TempDir dir;
    ChildProcess host(HostCommand(dir, {"--port", dir / "line", "--interval", "0.5", "--backoff",
                                        "0.5", "--backoff-limit", "1"}),
                      dir / "host.out", dir / "host.err");
    const std::string waiting = "drvhost: serial port " + dir / "line" +
                                " does not exist yet: tried again after 0.5 s, doubling up to 60 s";
    ASSERT_TRUE(
        WaitUntil([&] { return ReadText(dir / "host.err").find(waiting) != std::string::npos; },
                  std::chrono::seconds(10)))
        << ReadText(dir / "host.err");
    Simulator simulator(dir, {"--static"});
    ASSERT_TRUE(WaitUntil([&] { return Count(dir / "events.jsonl", "document") >= 2; },
                          std::chrono::seconds(20)))
        << ReadText(dir / "host.err");
    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(std::chrono::seconds(5)), 0) << ReadText(dir / "host.err");
}

}  // namespace
}  // namespace e2e
