// An independent Modbus master, mbpoll, reads and writes the simulator: the
// simulator is checked by something this project did not write.
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/support/e2e_support.h"

namespace e2e {
namespace {

const char* const kMbpoll = "/usr/bin/mbpoll";

// Runs mbpoll once against the simulator and returns its standard output.
std::string Mbpoll(const TempDir& dir, const Simulator& simulator,
                   const std::vector<std::string>& options,
                   const std::vector<std::string>& writeValues = {}) {
    std::vector<std::string> argv{kMbpoll, "-m", "rtu", "-b", "9600", "-P", "none", "-a",
                                  "1",     "-t", "4",   "-0", "-1",   "-o", "1"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(simulator.Port());
    argv.insert(argv.end(), writeValues.begin(), writeValues.end());
    ChildProcess mbpoll(argv, dir / "mbpoll.out", dir / "mbpoll.err");
    EXPECT_EQ(mbpoll.Wait(std::chrono::seconds(10)), 0) << ReadText(dir / "mbpoll.err");
    return ReadText(dir / "mbpoll.out");
}

// The value mbpoll printed for one register.
long Shown(const std::string& output, int address) {
    const std::string label = "[" + std::to_string(address) + "]:";
    const auto at = output.find(label);
    if (at == std::string::npos) return -1;
    return std::strtol(output.c_str() + at + label.size(), nullptr, 10);
}

TEST(IndependentMaster, ReadsAndWritesTheSimulator) {
    if (access(kMbpoll, X_OK) != 0)
        GTEST_SKIP() << "mbpoll is not installed (scripts/install-deps)";
    TempDir dir;
    WriteText(dir / "registers.json", R"({"4245": 65535, "4246": 456, "4097": 3, "5": 5000})");
    Simulator simulator(dir, {"--static", "--registers", dir / "registers.json"});

    const std::string climate = Mbpoll(dir, simulator, {"-r", "4245", "-c", "6"});
    EXPECT_EQ(Shown(climate, 4245), 65535);
    EXPECT_EQ(Shown(climate, 4246), 456);
    const std::string status = Mbpoll(dir, simulator, {"-r", "4093", "-c", "8"});
    EXPECT_EQ(Shown(status, 4097), 3);
    EXPECT_EQ(Shown(status, 4094), 0xBEEF);  // the sentinel between the status words
    EXPECT_EQ(Shown(Mbpoll(dir, simulator, {"-r", "4", "-c", "2"}), 5), 5000);

    Mbpoll(dir, simulator, {"-r", "4099"}, {"3"});
    EXPECT_EQ(Shown(Mbpoll(dir, simulator, {"-r", "4099", "-c", "1"}), 4099), 3);
    bool written = false;
    for (const Json::Value& request : simulator.Log()) {
        written = written || (request["start"] == 4099 && request["values"][0] == 3 &&
                              request["outcome"] == "reply");
    }
    EXPECT_TRUE(written);
}

}  // namespace
}  // namespace e2e
