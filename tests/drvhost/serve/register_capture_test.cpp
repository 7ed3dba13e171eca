// The registers a device's chain keeps for the Modbus server: the words of
// every read reply of a completed cycle, published whole, and nothing of a
// cycle that failed.
#include <atomic>

#include <gtest/gtest.h>

#include "host/sp_modbus.h"
#include "tests/support/e2e_support.h"
#include "tests/support/fake_line.h"
#include "tools/drvhost/plugin/host_sink.h"
#include "tools/drvhost/plugin/plugin_loader.h"
#include "tools/drvhost/poll/device_chain.h"

namespace e2e {
namespace {

// The six blocks of the monitor's cycle: start and count.
struct Block {
    int start;
    int count;
};
constexpr Block kBlocks[] = {{0, 4}, {4, 44}, {74, 44}, {4245, 6}, {4093, 1}, {4095, 6}};

class RegisterCapture : public ::testing::Test {
protected:
    RegisterCapture()
        : plugin_(QK_PLUGIN_PATH),
          log_(dir_ / "events.jsonl"),
          transport_(log_),
          sink_(log_, clock_, nullptr, [](const std::string&) {}),
          created_(plugin_.CreateDevice()),
          device_(dynamic_cast<SPModbus&>(*created_)),
          chain_(device_, transport_, line_, clock_, log_, stop_) {
        device_.AttachTransport(&transport_);
        device_.AttachHost(&sink_);
        device_.SetDataId(9);
        device_.InitSetting(Json::Value(Json::objectValue));
        transport_.SetPortOpen(true);
        chain_.SetRegisterBoard(&board_);
        for (std::size_t k = 0; k < line_.registers.size(); ++k) {
            line_.registers[k] = static_cast<std::uint16_t>(k * 7 + 1);
        }
    }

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
    drvhost::DeviceChain chain_;
    drvhost::RegisterBoard board_;
};

TEST_F(RegisterCapture, ACompletedCycleKeepsEveryRegisterItReadAsTheRepliesCarriedThem) {
    EXPECT_EQ(board_.Get().image, nullptr);
    ASSERT_TRUE(chain_.RunCycle().completed);
    const auto image = board_.Get().image;
    ASSERT_NE(image, nullptr);
    std::size_t read = 0;
    for (const Block& block : kBlocks) {
        for (int k = block.start; k < block.start + block.count; ++k) {
            ASSERT_EQ(image->words.count(k), 1u) << k;
            EXPECT_EQ(image->words.at(k), line_.registers.at(static_cast<std::size_t>(k))) << k;
            ++read;
        }
    }
    EXPECT_EQ(image->words.size(), read);
    EXPECT_EQ(image->words.count(48), 0u);
    EXPECT_EQ(image->words.count(4094), 0u);
}

TEST_F(RegisterCapture, ACycleThatFailsLeavesTheLastCompletedOne) {
    ASSERT_TRUE(chain_.RunCycle().completed);
    const auto first = board_.Get().image;
    // The next cycle reads new values, then its fourth read goes unanswered.
    line_.registers[0] = 0xAAAA;
    line_.registers[4] = 0xBBBB;
    line_.failAt[6 + 3] = "timeout";
    EXPECT_FALSE(chain_.RunCycle().completed);
    EXPECT_EQ(board_.Get().image, first);
    EXPECT_EQ(board_.Get().image->words.at(0), 0x0001);
    // A reply the line took for one but that is none is not kept either.
    line_.replyAt[12 + 1] = FromHex("01 83 02");
    FakeLine::Seal(line_.replyAt[12 + 1]);
    EXPECT_FALSE(chain_.RunCycle().completed);
    EXPECT_EQ(board_.Get().image, first);
    ASSERT_TRUE(chain_.RunCycle().completed);
    EXPECT_EQ(board_.Get().image->words.at(0), 0xAAAA);
    EXPECT_EQ(board_.Get().image->words.at(4), 0xBBBB);
}

TEST_F(RegisterCapture, AWriteOutsideACycleChangesNothing) {
    ASSERT_TRUE(chain_.RunCycle().completed);
    const auto first = board_.Get().image;
    transport_.WriteRegister(device_, 4097, 1);
    EXPECT_TRUE(chain_.RunChain().completed);
    EXPECT_EQ(board_.Get().image, first);
}

}  // namespace
}  // namespace e2e
