// What a drvhost run promises about its files and its exit status: the events
// file is appended to and never shares a file with the run's other inputs and
// outputs; the status tells whether the work was done (0), failed (1) or the
// input was bad (2).
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/e2e_support.h"

namespace e2e {
namespace {

// One case in which the events path leads to a file the run needs for something else. "@" is
// replaced by the case's directory through InDir in the options, events, kept and message, but the
// paths in files are joined to the directory as they stand.
struct SharedEvents {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // relative path and content
    std::vector<std::string> options;                        // "@" is the case's directory
    std::string events;                                      // the --events path
    // It differs from the events path where two spellings lead to one file: with events
    // "@/alias.db" the file whose content must survive is "@/history.db".
    std::string kept;  // the file the events would have overwritten
    // Looked for as a part of the one error line, so a case may leave out the start of the
    // sentence.
    std::string message;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of the struct's bytes.
void PrintTo(const SharedEvents& c, std::ostream* out) {
    *out << c.what;
}

class EventsFileShared : public ::testing::TestWithParam<SharedEvents> {};

// The kept file's state is noted before drvhost starts and compared after it has ended. Status 2
// alone would not do, since a run could empty the file first and refuse it afterwards.
TEST_P(EventsFileShared, IsRefusedWithOneLineAndTheFileKept) {
    const SharedEvents& c = GetParam();
    TempDir dir;
    for (const auto& [path, content] : c.files) WriteText(dir / path, content);
    // A plug-in of the case's own, so that the built one is never at stake.
    std::filesystem::copy_file(QK_PLUGIN_PATH, dir / "plugin.so");
    // The link is made in each case, though only history_through_a_link uses it. Creating a
    // symbolic link does not need its target, so this works where no history.db was written.
    std::filesystem::create_symlink(dir / "history.db", dir / "alias.db");
    // The events path goes to drvhost as the case spells it: "@/sub/../new.db" keeps its "sub/..".
    // In that case neither sub nor new.db exists, so the match cannot rest on comparing two
    // existing files.
    std::vector<std::string> argv{QK_DRVHOST_PATH, "--plugin", dir / "plugin.so", "--events",
                                  InDir(c.events, dir)};
    for (const std::string& option : c.options) argv.push_back(InDir(option, dir));
    const std::string kept = InDir(c.kept, dir);
    // In history_not_made_yet the file is absent before the run. It must then be absent afterwards
    // too, and there is no content to compare.
    const bool existed = std::filesystem::exists(kept);
    const std::string before = existed ? ReadText(kept) : "";

    ChildProcess host(argv, dir / "out", dir / "err");
    EXPECT_EQ(host.Wait(std::chrono::seconds(20)), 2);
    const std::string err = ReadText(dir / "err");
    // Exactly one line also means that nothing else is complained of. Apart from the serial_port
    // case no file named line exists, so the refusal has to come without a second message about
    // the port.
    EXPECT_EQ(Lines(err).size(), 1u) << err;
    EXPECT_NE(err.find(InDir(c.message, dir)), std::string::npos) << err;
    // Equality covers both directions: an existing file must not be removed and a missing one must
    // not be created.
    EXPECT_EQ(std::filesystem::exists(kept), existed);
    if (existed) {
        EXPECT_EQ(ReadText(kept), before);
    }
}

// The what field becomes part of the test's name, so it must be unique and keep to letters, digits
// and underscores. The history_log case writes only the "-wal" file, the name SQLite gives a
// database's write-ahead log, with no database beside it.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventsFileShared,
    ::testing::Values(
        SharedEvents{"settings_file",
                     {{"settings.json", "{}"}},
                     {"--settings", "@/settings.json", "--port", "@/line"},
                     "@/settings.json",
                     "@/settings.json",
                     "events file @/settings.json is the settings file @/settings.json"},
        SharedEvents{"history",
                     {{"history.db", "rows of a year"}},
                     {"--history", "@/history.db", "--port", "@/line"},
                     "@/history.db",
                     "@/history.db",
                     "is the history @/history.db"},
        SharedEvents{"history_through_a_link",
                     {{"history.db", "rows of a year"}},
                     {"--history", "@/history.db", "--port", "@/line"},
                     "@/alias.db",
                     "@/history.db",
                     "events file @/alias.db is the history @/history.db"},
        SharedEvents{"history_not_made_yet",
                     {},
                     {"--history", "@/new.db", "--port", "@/line"},
                     "@/sub/../new.db",
                     "@/new.db",
                     "is the history @/new.db"},
        SharedEvents{"history_log",
                     {{"history.db-wal", "log"}},
                     {"--history", "@/history.db", "--port", "@/line"},
                     "@/history.db-wal",
                     "@/history.db-wal",
                     "is the history's log @/history.db-wal"},
        SharedEvents{"plug_in",
                     {},
                     {"--port", "@/line"},
                     "@/plugin.so",
                     "@/plugin.so",
                     "is the plug-in @/plugin.so"},
        SharedEvents{"serial_port",
                     {{"line", "a port"}},
                     {"--port", "@/line"},
                     "@/line",
                     "@/line",
                     "is the serial port @/line"},
        SharedEvents{"signal_map_file",
                     {{"work/ini/1.ini", "[AI]\n[ALARM]\n"}},
                     {"--workdir", "@/work", "--port", "@/line"},
                     "@/work/ini/1.ini",
                     "@/work/ini/1.ini",
                     "is the signal map file @/work/ini/1.ini"}),
    [](const ::testing::TestParamInfo<SharedEvents>& info) { return info.param.what; });

// Both runs get the same events path from base. The first has to end without touching the file,
// the second has to add to it after the line already there.
TEST(EventsFile, AFailedStartKeepsItAndARunAppendsToIt) {
    TempDir dir;
    const std::string earlier = "{\"event\":\"earlier run\"}\n";
    WriteText(dir / "kept.jsonl", earlier);
    // Valid JSON, but an array where the other tests' settings files hold an object; the start is
    // expected to end with status 2 over it.
    WriteText(dir / "settings.json", "[]");
    const std::vector<std::string> base{QK_DRVHOST_PATH, "--plugin", QK_PLUGIN_PATH, "--events",
                                        dir / "kept.jsonl"};

    auto failed = base;
    failed.insert(failed.end(), {"--simulate", "--settings", dir / "settings.json"});
    ChildProcess bad(failed, dir / "out", dir / "err");
    ASSERT_EQ(bad.Wait(std::chrono::seconds(20)), 2) << ReadText(dir / "err");
    EXPECT_EQ(ReadText(dir / "kept.jsonl"), earlier);

    // Copied from base again, not from failed, so that the bad settings file is not given to this
    // run.
    auto good = base;
    good.insert(good.end(), {"--simulate", "--cycles", "1"});
    ChildProcess run(good, dir / "out", dir / "err");
    ASSERT_EQ(run.Wait(std::chrono::seconds(20)), 0) << ReadText(dir / "err");
    const auto events = ReadJsonLines(dir / "kept.jsonl");
    // More than one event shows that the run wrote something. The first still being the earlier
    // one shows that the file was not truncated, and the last being a document shows that the
    // cycle's result was added at the end.
    ASSERT_GT(events.size(), 1u);
    EXPECT_EQ(events[0]["event"].asString(), "earlier run");
    EXPECT_EQ(events.back()["event"].asString(), "document");
}

// One run of drvhost against a simulator, with the status and the error line it must end in.
struct StatusCase {
    const char* what;
    std::vector<std::string> simulator;  // options of qk52v-sim
    std::vector<std::string> options;    // of drvhost, besides the port
    int status;
    // Given without its "drvhost: " head, which the test puts in front. Unlike SharedEvents'
    // message it has to match a whole line.
    std::string line;  // a line standard error holds; '@' is the test's folder
};

void PrintTo(const StatusCase& c, std::ostream* out) {
    *out << c.what;
}

class ExitStatus : public ::testing::TestWithParam<StatusCase> {};

// The simulator is started first because its port goes into drvhost's options. Being declared
// before the host it is also destroyed after it, so the line stays up for the whole run. The
// timeout of 100 ms keeps the cases with dropped requests short.
TEST_P(ExitStatus, TellsWhetherTheWorkWasDone) {
    const StatusCase& c = GetParam();
    TempDir dir;
    Simulator simulator(dir, c.simulator);
    std::vector<std::string> options{"--port", simulator.Port(), "--timeout", "100"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    ChildProcess host(HostCommand(dir, options), dir / "host.out", dir / "host.err");
    EXPECT_EQ(host.Wait(std::chrono::seconds(30)), c.status);
    const auto lines = Lines(ReadText(dir / "host.err"));
    // Other lines may stand on standard error, but this one must be there exactly once.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "drvhost: " + InDir(c.line, dir)), 1)
        << ReadText(dir / "host.err");
}

// With "--drop 1" the simulator leaves each request unanswered. In write_unanswered "--cycles 0"
// rules out polling, so status 1 comes from the write alone; no_cycle_completed has no write, so
// there it comes from the polling. In write_refused the device does answer, with an exception, and
// that still counts as work not done.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExitStatus,
    ::testing::Values(
        StatusCase{"write_acknowledged",
                   {"--static"},
                   {"--write", "4097=3", "--cycles", "1"},
                   0,
                   "write to register 4097 (1 value) of line @/line slave 1 (data id 1): outcome 1 "
                   "(acknowledged)"},
        StatusCase{
            "write_refused",
            {"--static"},
            {"--write", "5000=1", "--cycles", "1"},
            1,
            "write to register 5000 (1 value) of line @/line slave 1 (data id 1): outcome -1 "
            "(no reply evaluated); write 5000 = 1: exception reply 2 (illegal data address)"},
        StatusCase{"write_unanswered",
                   {"--static", "--drop", "1"},
                   {"--write", "4097=3", "--cycles", "0"},
                   1,
                   "write to register 4097 (1 value) of line @/line slave 1 (data id 1): outcome "
                   "-1 (no reply evaluated); write "
                   "4097 = 3: timeout"},
        StatusCase{"no_cycle_completed",
                   {"--static", "--drop", "1"},
                   {"--cycles", "2", "--interval", "0.01"},
                   1,
                   "line @/line slave 1 (data id 1): no polling cycle completed"},
        // A device is no events file; events lost to a full disk give status 1
        // (tests/drvhost/report/event_log_test.cpp).
        StatusCase{"events_file_a_device",
                   {"--static"},
                   {"--cycles", "2", "--interval", "0.01", "--events", "/dev/full"},
                   2,
                   "cannot write events file /dev/full: it is a character device, not a "
                   "regular file"}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return info.param.what; });

// No completed cycle is a failure only when cycles were asked for: here none were, so the status
// is 0, against 1 in the case no_cycle_completed.
TEST(ExitStatus, CyclesZeroDoesNoPollingAndSucceeds) {
    TempDir dir;
    const HostRun run = RunHost(dir, {"--simulate", "--cycles", "0"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.Documents().empty());
}

// Two values go out as one request, so the error says "write 5000 count 2", where the single value
// of the write_refused case gives "write 5000 = 1". No cycle is polled, so the status of 1 is the
// write's.
TEST(WriteOutcomeEvent, RecordsTheWriteAndHowItEnded) {
    TempDir dir;
    const HostRun run = RunHost(dir, {"--simulate", "--write", "5000=1,2", "--cycles", "0"});
    EXPECT_EQ(run.status, 1) << run.err;
    const auto outcomes = run.Named("write_outcome");
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0]["address"].asInt(), 5000);
    EXPECT_EQ(outcomes[0]["values"].size(), 2u);
    EXPECT_EQ(outcomes[0]["outcome"].asInt(), -1);
    EXPECT_EQ(outcomes[0]["error"].asString(),
              "write 5000 count 2: exception reply 2 (illegal data address)");
}

// The attack: a FIFO named as the events file held drvhost's start for as
// long as no one read it.
TEST(EventsFile, AFifoEndsTheStartAtOnceWithStatusTwo) {
    // Opening a FIFO for writing normally blocks until someone opens it for reading, and nobody
    // does here. The limit of 10 seconds on the wait turns such a hang into a failed test.
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ChildProcess host({QK_DRVHOST_PATH, "--plugin", QK_PLUGIN_PATH, "--simulate", "--cycles", "1",
                       "--history", dir / "history.db", "--events", dir / "fifo"},
                      dir / "out", dir / "err");
    EXPECT_EQ(host.Wait(std::chrono::seconds(10)), 2);
    // The whole of standard error is compared, so a second message would fail the test too.
    EXPECT_EQ(ReadText(dir / "err"), "drvhost: cannot write events file " + dir / "fifo" +
                                         ": it is a FIFO, not a regular file\n");
    // The history option is given only for this check: the events file has to be refused before
    // the database is created.
    EXPECT_FALSE(std::filesystem::exists(dir / "history.db")) << "a refused run wrote its history";
}

// Events lost to a full disk (a file size limit stands for one: a device
// such as /dev/full is refused) are said once and give status 1.
TEST(EventsFile, LostEventsAreSaidOnceAndEndTheRunWithStatusOne) {
    // The shell sets the limit and then becomes drvhost through exec, so the status waited for is
    // drvhost's own. An ignored signal stays ignored across exec: without the trap, SIGXFSZ would
    // by default kill the process at the limit, whereas now the write fails with EFBIG and drvhost
    // can report it.
    TempDir dir;
    // 64 KiB: the events of a few cycles, while standard error, limited as
    // well, holds a fraction of that.
    std::vector<std::string> argv{"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 128; exec \"$@\"",
                                  "sh"};
    const std::vector<std::string> host =
        HostCommand(dir, {"--simulate", "--cycles", "40", "--interval", "0.01"});
    // The "sh" before these words becomes the script's $0, so the host's command starts at $1 and
    // "$@" passes it on whole.
    argv.insert(argv.end(), host.begin(), host.end());
    ChildProcess child(argv, dir / "host.out", dir / "host.err");
    EXPECT_EQ(child.Wait(std::chrono::seconds(30)), 1);
    const std::vector<std::string> said = Lines(ReadText(dir / "host.err"));
    EXPECT_EQ(std::count(said.begin(), said.end(),
                         "drvhost: cannot write events file " + dir / "events.jsonl" + ": " +
                             std::strerror(EFBIG)),
              1);
    // ulimit -f counts blocks of 512 bytes here, so 128 of them are 65536 bytes. A write that
    // crosses the limit is cut short at it and the next one fails, which leaves the file filled
    // exactly to the limit.
    EXPECT_EQ(std::filesystem::file_size(dir / "events.jsonl"), 128u * 512);
}

// -h, --help and --version are answers, not faults: status 0, their text on
// standard output and nothing on standard error, whatever else is given.
TEST(ExitStatus, HelpAndVersionAreZeroWithTheirTextOnStandardOutput) {
    TempDir dir;
    // Two cases put the question after an option naming something unusable, a port that is no
    // serial line and a site file in a folder that should not exist, to show that the answer comes
    // before either is used.
    const struct {
        std::vector<std::string> args;
        std::string starts;
    } kCases[] = {
        {{"-h"}, "usage: drvhost"},
        {{"--help"}, "usage: drvhost"},
        {{"--port", "/dev/null", "-h"}, "usage: drvhost"},
        {{"--version"}, "drvhost "},
        {{"--site", "/no/site.yaml", "--version"}, "drvhost "},
    };
    for (const auto& c : kCases) {
        std::vector<std::string> argv{QK_DRVHOST_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ChildProcess host(argv, dir / "out", dir / "err");
        EXPECT_EQ(host.Wait(std::chrono::seconds(20)), 0) << c.args.front();
        const std::string out = ReadText(dir / "out");
        // Only the start is compared, so the usage text and the version number can change without
        // touching this test.
        EXPECT_EQ(out.rfind(c.starts, 0), 0u) << out;
        EXPECT_EQ(ReadText(dir / "err"), "") << c.args.front();
    }
}

}  // namespace
}  // namespace e2e
