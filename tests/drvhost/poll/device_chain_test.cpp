// drvhost's device chain with the real plug-in, a line in memory and a clock
// that never waits.
#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include "host/sp_modbus.h"
#include "tests/support/e2e_support.h"
#include "tests/support/fake_line.h"
#include "tools/drvhost/config/options.h"
#include "tools/drvhost/plugin/device_control.h"
#include "tools/drvhost/plugin/host_sink.h"
#include "tools/drvhost/plugin/plugin_loader.h"
#include "tools/drvhost/poll/device_chain.h"
#include "tools/drvhost/poll/line_poller.h"

namespace e2e {
namespace {

using drvhost::ModbusRequest;
using std::chrono::milliseconds;

// Runs the real plug-in's device against a line in memory and checks the order of requests, the
// timing and the outcome of failures and writes. The device queues a request in the transport, the
// chain carries it to the line and hands the reply back, and that reply makes the device ask for
// the next read until its record goes to the sink. Tests prepare the fake line's registers,
// replies or failures first, then run a cycle or chain, and afterwards read the line's requests,
// the result and the event log. The fixture opens the port by hand, and its sink has no store
// writer.
class DeviceChainTest : public ::testing::Test {
protected:
    DeviceChainTest()
        : plugin_(QK_PLUGIN_PATH),
          log_(dir_ / "events.jsonl"),
          transport_(log_),
          sink_(log_, clock_, nullptr, [](const std::string&) {}),
          created_(plugin_.CreateDevice()),
          device_(dynamic_cast<SPModbus&>(*created_)),
          loop_(device_, transport_, line_, clock_, log_, stop_) {
        device_.AttachTransport(&transport_);
        device_.AttachHost(&sink_);
        device_.SetDataId(9);
        device_.InitSetting(Json::Value(Json::objectValue));
        transport_.SetPortOpen(true);
    }

    // Reads the whole log file again on each call, so the events come in the order they were
    // written, from all cycles run so far in the test.
    std::vector<Json::Value> Events(const std::string& name) const {
        std::vector<Json::Value> found;
        for (const Json::Value& event : ReadJsonLines(dir_ / "events.jsonl")) {
            if (event["event"] == name) found.push_back(event);
        }
        return found;
    }

    // Members are built in this order and destroyed in reverse, and several hold references to
    // earlier ones. The directory must outlast the log inside it, the plug-in the device it
    // created, and the device the chain that drives it.
    TempDir dir_;
    drvhost::LoadedPlugin plugin_;
    drvhost::EventLog log_;
    FakeClock clock_;
    FakeLine line_;
    std::atomic<bool> stop_{false};
    drvhost::QueuedTransport transport_;
    drvhost::HostSink sink_;
    drvhost::DevicePtr created_;
    SPModbus& device_;
    drvhost::DeviceChain loop_;
};

TEST_F(DeviceChainTest, CycleCarriesOutSixReadsOneAtATimeAndDeliversTheirFrames) {
    // Register 5 lies in the second read, which starts at 4, and register 4245 is the first of the
    // fourth, so the record checked below draws on two different replies.
    line_.registers[5] = 5000;
    line_.registers[4245] = 0xFFFF;
    EXPECT_TRUE(loop_.RunCycle().completed);
    ASSERT_EQ(line_.requests.size(), 6u);
    const int expected[][2] = {{0, 4}, {4, 44}, {74, 44}, {4245, 6}, {4093, 1}, {4095, 6}};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(line_.requests[i].start, expected[i][0]);
        EXPECT_EQ(line_.requests[i].count, expected[i][1]);
    }
    const auto sent = Events("SendSP");
    ASSERT_EQ(sent.size(), 1u);
    const auto record = FromHex(sent[0]["args"][1].asString());
    ASSERT_EQ(record.size(), 221u);
    // 5000 is 0x1388, stored low byte first as 88 13. The two zero bytes before it are the
    // register in front, which was left unset.
    EXPECT_EQ(std::vector<unsigned char>(record.begin() + 12, record.begin() + 16),
              (std::vector<unsigned char>{0x00, 0x00, 0x88, 0x13}));
    EXPECT_EQ(record[188], 0xFF);
    EXPECT_EQ(record[189], 0xFF);
}

// One device alone on its line: the poller starts its cycles one interval
// apart, and a late one delays the next without any catching up.
TEST_F(DeviceChainTest, CyclesStartOneIntervalApartWithoutCatchingUp) {
    const auto start = clock_.now;
    {
        drvhost::LinePoller poller(line_, clock_, stop_, 0, drvhost::BusPolicy{});
        poller.Add(device_, transport_, log_, 2.5);
        poller.Run(3, nullptr);
    }
    // The fake clock notes the time each sleep was to last until. The first cycle has such an
    // entry too, due at once, so three cycles give three.
    ASSERT_EQ(clock_.sleeps.size(), 3u);
    EXPECT_EQ(clock_.sleeps[0], start);
    EXPECT_EQ(clock_.sleeps[1], start + milliseconds(2500));
    EXPECT_EQ(clock_.sleeps[2], start + milliseconds(5000));

    // A cycle that outlasts the interval delays the next one; none is skipped.
    FakeClock slow;
    slow.now = clock_.now;
    // Each exchange takes a second on this clock, so the six reads of a cycle take 6 s against an
    // interval of 2 s.
    line_.onExchange = [&](int) { slow.now += milliseconds(1000); };
    drvhost::LinePoller slowPoller(line_, slow, stop_, 0, drvhost::BusPolicy{});
    slowPoller.Add(device_, transport_, log_, 2.0);
    unsigned long cycles = 0;
    slowPoller.Run(2, [&](const drvhost::LineCycle& turn) {
        ++cycles;
        EXPECT_TRUE(turn.result.completed);
        EXPECT_DOUBLE_EQ(turn.result.lineSeconds, 6.0);
        EXPECT_DOUBLE_EQ(turn.result.seconds, 6.0);
    });
    // Without this count, a callback that was never called would let the checks inside it pass
    // unnoticed.
    EXPECT_EQ(cycles, 2u);
    ASSERT_EQ(slow.sleeps.size(), 2u);
    // The second cycle starts as soon as the first has ended, at 6 s, and not at 2 s or at a later
    // multiple of the interval.
    EXPECT_EQ(slow.sleeps[1], slow.sleeps[0] + milliseconds(6000));
}

TEST_F(DeviceChainTest, FailedRequestEndsTheChainThroughTheErrorHook) {
    // Exchanges are numbered from zero over the line's whole life, not per cycle. Number 2 is the
    // first cycle's third read, and the second cycle has numbers 3 to 8, so it meets no failure.
    line_.failAt[2] = "timeout";
    std::vector<drvhost::ChainResult> results;
    testing::internal::CaptureStdout();
    results.push_back(loop_.RunCycle());
    results.push_back(loop_.RunCycle());
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[0].completed);
    EXPECT_EQ(results[0].requests, 3);
    EXPECT_EQ(results[0].error, "read 74 count 44: timeout");
    EXPECT_TRUE(results[1].completed);
    EXPECT_EQ(line_.requests[3].start, 0);  // the next cycle starts over
    // Equal first and last positions mean that the message appears at most once. They are also
    // equal when it is absent, so the next check is needed to make it exactly once.
    EXPECT_EQ(out.find("SPModbus get error"), out.rfind("SPModbus get error"));
    EXPECT_NE(out.find("SPModbus get error"), std::string::npos);
    const auto errors = Events("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["message"].asString(), "read 74 count 44: timeout");
    // The one record comes from the second cycle; the broken one sends none.
    EXPECT_EQ(Events("SendSP").size(), 1u);
}

TEST_F(DeviceChainTest, ReplyThatDoesNotAnswerTheRequestIsAFailure) {
    // A reply with one register, two data bytes, where four registers were asked for. Sealing adds
    // the two checksum bytes, which makes the 7 in the error below; a fitting reply would have 13.
    // Its checksum is right, so only the length can give it away.
    std::vector<unsigned char> wrongLength{1, 3, 2, 0, 0};
    FakeLine::Seal(wrongLength);
    line_.replyAt[0] = wrongLength;
    // Queues the first read, which RunChain then carries out.
    device_.RefreshStatus();
    const auto result = loop_.RunChain();
    EXPECT_FALSE(result.completed);
    EXPECT_EQ(result.error, "read 0 count 4: reply of 7 bytes does not answer read 0 count 4");
    EXPECT_EQ(line_.requests.size(), 1u);
}

TEST_F(DeviceChainTest, StopEndsTheChainAfterTheRequestOnTheLine) {
    line_.onExchange = [&](int number) {
        // Counted from zero, so the stop comes during the second exchange.
        if (number == 1) stop_ = true;
    };
    EXPECT_EQ(loop_.RunCycle().error, "stopped");
    EXPECT_EQ(line_.requests.size(), 2u);
    // The second reply was still delivered: the device asked for its third read.
    EXPECT_EQ(Events("read").size(), 3u);
    EXPECT_TRUE(Events("SendSP").empty());
}

// The plug-in hands any count of a block write to the host: one that no
// frame carries never reaches the line and fails as a write not made.
TEST_F(DeviceChainTest, BlockWriteThatNoFrameCarriesFailsWithoutReachingTheLine) {
    // The counts just outside the range at either end. A block write has 9 bytes around its data,
    // so 123 registers make 255 bytes, while 124 would make 257 and pass Modbus RTU's limit of
    // 256.
    for (const std::size_t count : {0u, 124u}) {
        SCOPED_TRACE(count);
        testing::internal::CaptureStdout();
        drvhost::IssueWrite(device_,
                            drvhost::WriteRequest{4097, std::vector<std::uint16_t>(count, 1)});
        const auto result = loop_.RunChain();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(result.completed);
        EXPECT_EQ(result.error, "write 4097 count " + std::to_string(count) +
                                    ": a block write carries 1 to 123 registers, not " +
                                    std::to_string(count));
        EXPECT_TRUE(line_.requests.empty());
        EXPECT_NE(out.find("SPModbus get error"), std::string::npos);
        EXPECT_EQ(drvhost::WriteOutcome(device_), -1);
    }
}

struct AckCase {
    const char* what;
    std::vector<std::uint16_t> values;
    std::vector<unsigned char> reply;  // empty: the fake's own echo
    // 1 when the reply confirms the write, 3 when it echoes something else, and -1 when the write
    // failed.
    std::int32_t outcome;
};

// GoogleTest finds this by argument lookup and prints the case's name in its messages instead of
// the raw bytes of the struct.
void PrintTo(const AckCase& c, std::ostream* out) {
    *out << c.what;
}

// The fixture already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class WriteAcknowledgement : public DeviceChainTest,
                             public ::testing::WithParamInterface<AckCase> {};

TEST_P(WriteAcknowledgement, OutcomeComesFromTheReplyFrame) {
    const AckCase& c = GetParam();
    if (!c.reply.empty()) {
        // The parameter is const, and sealing changes the frame, so a copy is sealed.
        std::vector<unsigned char> frame = c.reply;
        FakeLine::Seal(frame);
        line_.replyAt[0] = frame;
    }
    drvhost::IssueWrite(device_, drvhost::WriteRequest{4097, c.values});
    loop_.RunChain();
    ASSERT_EQ(line_.requests.size(), 1u);
    // A single value goes out as function 6, a write of one register, and several as function 16,
    // a block write.
    EXPECT_EQ(line_.requests[0].Function(), c.values.size() == 1 ? 6 : 16);
    EXPECT_EQ(line_.requests[0].values, c.values);
    EXPECT_EQ(drvhost::WriteOutcome(device_), c.outcome);
}

// 0x10 0x01 is register 4097. The wrong echoes differ in one place each: value 4 instead of 3, and
// a count of 2 instead of 3. In the exception, 0x86 is function 6 with its top bit set.
INSTANTIATE_TEST_SUITE_P(
    Frames, WriteAcknowledgement,
    ::testing::Values(
        AckCase{"single echoed", {3}, {}, 1},
        AckCase{"single echo of another value", {3}, {1, 6, 0x10, 0x01, 0x00, 0x04}, 3},
        AckCase{"block echoed", {1, 0, 3}, {}, 1},
        AckCase{"block echo of another count", {1, 0, 3}, {1, 16, 0x10, 0x01, 0x00, 0x02}, 3},
        AckCase{"exception reply", {3}, {1, 0x86, 0x02}, -1}),
    [](const ::testing::TestParamInfo<AckCase>& info) {
        // GoogleTest allows only letters, digits and underscores in these names, so "block echoed"
        // becomes "block_echoed". The names must also differ from each other.
        std::string name = info.param.what;
        for (char& c : name) {
            if (c == ' ') c = '_';
        }
        return name;
    });

}  // namespace
}  // namespace e2e
