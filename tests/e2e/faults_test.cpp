// Faults on the line end the chain: the device hears of them through its
// error hook, the events file names them, and the next cycle starts afresh.
#include <gtest/gtest.h>

#include "tests/support/e2e_support.h"

namespace e2e {
namespace {

struct FaultCase {
    const char* what;
    std::vector<std::string> simulatorOptions;
    const char* error;
};

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.what;
}

class FaultOnTheLine : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultOnTheLine, EndsTheChainThroughTheErrorHook) {
    TempDir dir;
    Simulator simulator(dir, GetParam().simulatorOptions);
    // No retry: the first fault ends the chain.
    const HostRun run = RunHost(dir, {"--port", simulator.Port(), "--cycles", "2", "--interval",
                                      "0.01", "--timeout", "100", "--retries", "0"});
    ASSERT_EQ(run.status, 1) << run.err;  // no cycle completed
    const auto errors = run.Named("error");
    ASSERT_EQ(errors.size(), 2u);
    for (const Json::Value& error : errors) {
        EXPECT_EQ(error["message"].asString(), std::string("read 0 count 4: ") + GetParam().error);
    }
    EXPECT_EQ(run.Named("read").size(), 2u);  // each cycle stops at its first read
    EXPECT_TRUE(run.Documents().empty());
    EXPECT_TRUE(run.Named("SendSP").empty());
    std::size_t hooks = 0;
    for (const std::string& line : Lines(run.out)) hooks += line == "SPModbus get error";
    EXPECT_EQ(hooks, 2u);
    // The second failure, the same as the first, is counted, not repeated.
    EXPECT_NE(run.err.find("cycle 1 failed: read 0 count 4: "), std::string::npos);
    EXPECT_NE(run.err.find("cycle 2 failed as cycle 1 did (1 time)"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(DropCorruptDelay, FaultOnTheLine,
                         ::testing::Values(FaultCase{"dropped", {"--drop", "1"}, "timeout"},
                                           FaultCase{"corrupted", {"--corrupt", "1"}, "CRC error"},
                                           FaultCase{"late", {"--delay-ms", "400"}, "timeout"}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                             return std::string(info.param.what);
                         });

TEST(BuiltInSimulator, SimulateNeedsNoDevice) {
    TempDir dir;
    const HostRun run = RunHost(dir, {"--simulate", "--cycles", "2", "--interval", "0.05"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.Documents().size(), 2u);
    const Json::Value document = run.Documents()[1]["doc"];
    EXPECT_NEAR(document["A路进线-电压线频率"].asDouble(), 50.0, 0.1);
    EXPECT_NEAR(document["A路进线-A相电压"].asDouble(), 230.0, 5.0);
    EXPECT_NEAR(document["A路进线-AB线电压"].asDouble(), 400.0, 8.0);
    EXPECT_LT(document["B路进线-合相有功功率"].asDouble(), 0.0);
    EXPECT_NEAR(document["环境温度"].asDouble(), 25.0, 1.0);
    EXPECT_NEAR(document["环境湿度"].asDouble(), 50.0, 2.0);
    EXPECT_NE(run.err.find("cycle 2: 6 requests in"), std::string::npos);
}

}  // namespace
}  // namespace e2e
