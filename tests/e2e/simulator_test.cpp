// qk52v-sim's own promises: the link it makes to its pseudo-terminal, a
// scenario read again on SIGHUP, and the character format of its line.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include <gtest/gtest.h>

#include "modbus_master.h"
#include "tests/support/e2e_support.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The error_code overload does not throw, so a path that is missing or is no link gives an empty
// string. Callers that need a link check for that first.
std::string LinkTarget(const std::string& path) {
    std::error_code error;
    return fs::read_symlink(path, error).string();
}

// What a path is: its type and, for a link, where it leads.
std::string Describe(const std::string& path) {
    // symlink_status looks at the link itself, so a link whose target is missing is still
    // described as a link. For a file or folder the target half stays empty.
    const fs::file_status status = fs::symlink_status(path);
    return std::to_string(static_cast<int>(status.type())) + " " + LinkTarget(path);
}

// Output goes to other.out and other.err, so a run beside a simulator already serving in the same
// folder has its messages to itself. The callers expect it to end by itself with status 2.
int RunSimulator(const TempDir& dir, const std::vector<std::string>& options) {
    std::vector<std::string> argv{QK_SIM_PATH};
    argv.insert(argv.end(), options.begin(), options.end());
    ChildProcess simulator(argv, dir / "other.out", dir / "other.err");
    return simulator.Wait(std::chrono::seconds(10));
}

TEST(SimulatorLink, RefusesAPathItDidNotMakeAndLeavesItAsItIs) {
    struct Case {
        const char* what;
        // Sets up what stands at "line" before the simulator starts. The lambdas capture nothing,
        // so they convert to this plain function pointer.
        void (*make)(const TempDir& dir);
        const char* message;
    };
    const Case cases[] = {
        {"a file", [](const TempDir& dir) { WriteText(dir / "line", "mine\n"); },
         "exists and is not a symbolic link"},
        {"a folder", [](const TempDir& dir) { fs::create_directory(dir / "line"); },
         "exists and is not a symbolic link"},
        {"a link to a file",
         [](const TempDir& dir) {
             WriteText(dir / "notes", "mine\n");
             fs::create_symlink(dir / "notes", dir / "line");
         },
         "not to a simulator's pseudo-terminal"},
        {"a link to a serial port that is unplugged",
         [](const TempDir& dir) { fs::create_symlink("/dev/ttyUSB9", dir / "line"); },
         "not to a simulator's pseudo-terminal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a folder of its own, because all of them create "line".
        TempDir dir;
        c.make(dir);
        // Taken before the run and compared after it: a refusal must change neither the type of
        // the path nor where a link leads.
        const std::string before = Describe(dir / "line");
        EXPECT_EQ(RunSimulator(dir, {"--pty", dir / "line"}), 2);
        const std::string err = ReadText(dir / "other.err");
        EXPECT_EQ(Lines(err).size(), 1u) << err;
        EXPECT_NE(err.find("--pty " + dir / "line" + ": "), std::string::npos) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(Describe(dir / "line"), before);
    }
}

TEST(SimulatorLink, NeverTakesOverARunningSimulatorsLink) {
    TempDir dir;
    Simulator first(dir, {"--static"});
    const std::string target = LinkTarget(first.Port());
    ASSERT_FALSE(target.empty());

    // The path is now a link to a pseudo-terminal the first simulator still holds open, so the
    // second must end with status 2. The read below goes through the link and shows that the first
    // still answers there.
    EXPECT_EQ(RunSimulator(dir, {"--pty", first.Port()}), 2);
    const std::string err = ReadText(dir / "other.err");
    EXPECT_EQ(Lines(err).size(), 1u) << err;
    EXPECT_NE(err.find("links to " + target + ", which is in use"), std::string::npos) << err;
    EXPECT_EQ(LinkTarget(first.Port()), target);
    ModbusMaster master(first.Port());
    EXPECT_EQ(ReadOne(master, 1, 4094), 0xBEEF) << master.Error();
}

TEST(SimulatorLink, TakesOverTheLinkOfASimulatorThatWasKilled) {
    TempDir dir;
    auto killed = std::make_unique<Simulator>(dir, std::vector<std::string>{"--static"});
    // SIGKILL cannot be caught, so the simulator has no chance to remove its link. Waiting for its
    // end makes sure its pseudo-terminal is closed before the next one starts.
    killed->Process().Signal(SIGKILL);
    killed->Process().Wait(std::chrono::seconds(5));
    const std::string stale = LinkTarget(dir / "line");
    ASSERT_FALSE(stale.empty());

    Simulator next(dir, {"--static"});
    // rfind with position 0 tests for a prefix. The target is not compared with the stale one,
    // since the system may hand out the same number again.
    EXPECT_EQ(LinkTarget(next.Port()).rfind("/dev/pts/", 0), 0u);
    ModbusMaster master(next.Port());
    EXPECT_EQ(ReadOne(master, 1, 4094), 0xBEEF) << master.Error();
}

// The pseudo-terminal a killed simulator linked to got its number back for
// another program: the device is newer than the link, so the link is stale.
TEST(SimulatorLink, TakesOverALinkWhoseDeviceNumberWasGivenAgain) {
    TempDir dir;
    // Held open to the end of the test: the device then exists, and its number cannot go to the
    // simulator started below, so the two targets must differ.
    const int other = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(grantpt(other), 0);
    const std::string device = ptsname(other);
    fs::create_symlink(device, dir / "line");
    // AT_SYMLINK_NOFOLLOW sets the times of the link itself. Without it the device would be aged
    // instead, and the link would not be the older of the two.
    const timespec anHourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "line").c_str(), anHourAgo, AT_SYMLINK_NOFOLLOW), 0);

    Simulator next(dir, {"--static"});
    EXPECT_NE(LinkTarget(next.Port()), device);
    ModbusMaster master(next.Port());
    EXPECT_EQ(ReadOne(master, 1, 4094), 0xBEEF) << master.Error();
    close(other);
}

TEST(SimulatorLink, RemovesOnlyItsOwnLinkWhenItEnds) {
    TempDir dir;
    {
        Simulator own(dir, {"--static"});
        own.Process().Signal(SIGTERM);
        EXPECT_EQ(own.Process().Wait(std::chrono::seconds(5)), 0);
    }
    // Asked through symlink_status, because exists on the path alone follows the link and would
    // also be false for a dangling link left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "line")));

    // Here the link is exchanged while the simulator runs. At its end "line" leads to the notes
    // file, which is not its own link and must stay.
    Simulator replaced(dir, {"--static"});
    fs::remove(dir / "line");
    WriteText(dir / "notes", "mine\n");
    fs::create_symlink(dir / "notes", dir / "line");
    replaced.Process().Signal(SIGTERM);
    EXPECT_EQ(replaced.Process().Wait(std::chrono::seconds(5)), 0);
    EXPECT_EQ(LinkTarget(dir / "line"), dir / "notes");
}

// A reload replaces the scenario: what the file no longer names goes back to
// its live value (second 0 with --static), what a master wrote stays.
TEST(SimulatorScenario, ReloadReplacesThePinnedRegisters) {
    TempDir dir;
    const std::string scenario = dir / "scenario.json";
    WriteText(scenario, R"({"4097": 3, "4245": 999})");
    Simulator simulator(dir, {"--static", "--registers", scenario});
    ModbusMaster master(simulator.Port());
    ASSERT_EQ(ReadOne(master, 1, 4097), 3) << master.Error();
    ASSERT_EQ(ReadOne(master, 1, 4245), 999);
    ASSERT_TRUE(master.Write(1, 4099, 1)) << master.Error();

    // The file is written before the signal, so the reload finds the new text. The signal is
    // handled at some later moment, hence the repeated reads until the register shows the value.
    const auto reloadUntil = [&](const char* text, int address, long value) {
        WriteText(scenario, text);
        simulator.Process().Signal(SIGHUP);
        return WaitUntil([&] { return ReadOne(master, 1, address) == value; },
                         std::chrono::seconds(5));
    };
    // 4097 is dropped from the file and falls from 3 to 0. Once that shows, the reload has
    // happened, so 4245 can be read once and must still be 999.
    EXPECT_TRUE(reloadUntil(R"({"4245": 999})", 4097, 0));
    EXPECT_EQ(ReadOne(master, 1, 4245), 999);
    EXPECT_TRUE(reloadUntil("{}", 4245, 250));  // 25.0 °C, the live value of second 0
    EXPECT_EQ(ReadOne(master, 1, 4097), 0);
    EXPECT_EQ(ReadOne(master, 1, 4099), 1);
}

// A restarted simulator appends to its log: what the run before it served
// stays. A log that is no regular file is refused before anything is served.
TEST(SimulatorLog, IsAppendedToAcrossRestarts) {
    TempDir dir;
    const std::string log = dir / "sim.log";
    WriteText(log, "{\"kept\":true}\n");
    // One read per run adds one entry: with the line written above, two runs make three lines.
    for (int run = 0; run < 2; ++run) {
        ChildProcess simulator({QK_SIM_PATH, "--pty", dir / "line", "--static", "--log", log},
                               dir / "sim.out", dir / "sim.err");
        ASSERT_TRUE(
            WaitUntil([&] { return ReadText(dir / "sim.out").find("ready") != std::string::npos; },
                      std::chrono::seconds(10)))
            << ReadText(dir / "sim.err");
        {
            ModbusMaster master(dir / "line");
            EXPECT_EQ(ReadOne(master, 1, 4094), 0xBEEF) << master.Error();
        }
        simulator.Signal(SIGTERM);
        EXPECT_EQ(simulator.Wait(std::chrono::seconds(5)), 0);
    }
    const std::vector<Json::Value> lines = ReadJsonLines(log, false);
    ASSERT_EQ(lines.size(), 3u) << ReadText(log);
    EXPECT_TRUE(lines[0]["kept"].asBool());
    for (std::size_t k = 1; k < lines.size(); ++k) EXPECT_EQ(lines[k]["start"], 4094) << k;

    // Opening a FIFO for writing normally blocks until a reader comes, and here none does, so the
    // refusal has to come without such a wait.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(RunSimulator(dir, {"--pty", dir / "other", "--log", dir / "fifo"}), 2);
    EXPECT_NE(
        ReadText(dir / "other.err").find("log file " + dir / "fifo" + " is not a regular file"),
        std::string::npos)
        << ReadText(dir / "other.err");
}

// One character format as given on the command line, with the flags expected on the device. An
// empty stopBits leaves the option out.
struct LineFormat {
    const char* parity;
    const char* stopBits;
    // False for N and E alike.
    bool odd;  // PARODD; a pseudo-terminal clears PARENB whatever is asked
    bool twoStopBits;
};

void PrintTo(const LineFormat& f, std::ostream* out) {
    *out << f.parity << f.stopBits;
}

class SimulatorLineFormat : public ::testing::TestWithParam<LineFormat> {};

// The simulator serves on a serial device: here the far end of a
// pseudo-terminal the test holds, whose settings the test can read.
TEST_P(SimulatorLineFormat, SetsTheSerialPortAndAnswers) {
    TempDir dir;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    // The far end cannot be opened until it is unlocked, so this comes before the simulator
    // starts.
    ASSERT_EQ(unlockpt(master), 0);
    const std::string device = ptsname(master);
    std::vector<std::string> argv{QK_SIM_PATH, "--port",   device,           "--baud",
                                  "19200",     "--parity", GetParam().parity};
    // With an empty string the simulator chooses the stop bits itself, and the first case expects
    // one.
    if (*GetParam().stopBits != '\0') argv.insert(argv.end(), {"--stop-bits", GetParam().stopBits});
    argv.push_back("--static");
    ChildProcess simulator(argv, dir / "sim.out", dir / "sim.err");
    // The settings are read only after "ready", since before that the simulator may not have set
    // them yet.
    ASSERT_TRUE(
        WaitUntil([&] { return ReadText(dir / "sim.out").find("ready") != std::string::npos; },
                  std::chrono::seconds(10)))
        << ReadText(dir / "sim.err");

    termios settings{};
    // Both ends of a pseudo-terminal share one set of settings, so the test reads through its own
    // end what the simulator set on the other.
    ASSERT_EQ(tcgetattr(master, &settings), 0);
    EXPECT_EQ((settings.c_cflag & PARODD) != 0, GetParam().odd);
    EXPECT_EQ((settings.c_cflag & CSTOPB) != 0, GetParam().twoStopBits);
    EXPECT_EQ(cfgetispeed(&settings), B19200);
    {
        ModbusMaster line(master);
        EXPECT_EQ(ReadOne(line, 1, 4094), 0xBEEF) << line.Error();
    }
    simulator.Signal(SIGTERM);
    EXPECT_EQ(simulator.Wait(std::chrono::seconds(5)), 0);
    // Closed only after the simulator has ended, because closing this end hangs up the line it
    // serves.
    close(master);
}

INSTANTIATE_TEST_SUITE_P(Formats, SimulatorLineFormat,
                         ::testing::Values(LineFormat{"N", "", false, false},
                                           LineFormat{"E", "1", false, false},
                                           LineFormat{"O", "2", true, true},
                                           LineFormat{"O", "1", true, false},
                                           LineFormat{"N", "2", false, true}),
                         [](const ::testing::TestParamInfo<LineFormat>& info) {
                             // Gives names such as O2, and Ndefault for the case without stop
                             // bits, where N alone would not say what is tested.
                             return std::string(info.param.parity) +
                                    (*info.param.stopBits ? info.param.stopBits : "default");
                         });

}  // namespace
}  // namespace e2e
