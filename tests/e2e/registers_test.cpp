// The registers the simulator serves reach the record and the document
// unchanged, over a pseudo-terminal, through drvhost and the plug-in.
#include <cstdint>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "tests/support/e2e_support.h"

namespace e2e {
namespace {

// The reads of a cycle and where their words land in the record.
struct Block {
    int start;
    int count;
    // Byte offset in the 221-byte record. The blocks lie end to end from byte 4, two bytes a
    // register: 44 registers at 12 end at 100, where the next block begins, and the last one ends
    // at 214.
    std::size_t offset;
};
constexpr Block kBlocks[] = {{0, 4, 4},      {4, 44, 12},    {74, 44, 100},
                             {4245, 6, 188}, {4093, 1, 200}, {4095, 6, 202}};
// Lies in the gap between the blocks at 4093 and 4095, so joining those two reads into one would
// request it.
constexpr int kSentinel = 4094;

// Registers with a meaning worth checking, and their document values.
struct Signal {
    const char* name;
    // Raw words by address. A value of two registers has its high word at the lower address.
    std::map<int, std::uint16_t> registers;
    double value;
};

// The pairs test word order, sign and scale together: words 1 and 0 make 65536, shown as 655.36,
// while 0xFFFF and 0xD8F0 make -10000, shown as a power factor of -1.0.
const Signal kSignals[] = {
    {"系统硬件编码", {{0, 0x1234}}, 4660},
    {"A路进线-电压线频率", {{4, 0}, {5, 5000}}, 50.0},
    {"A路进线-A相电压", {{6, 1}, {7, 0}}, 655.36},                 // high word counts
    {"A路进线-A相有功功率", {{24, 0xFFFF}, {25, 0xFC18}}, -1000},  // signed
    {"A路进线-A相功率因数", {{40, 0}, {41, 10000}}, 1.0},
    {"B路进线-A相电流", {{88, 0}, {89, 1234}}, 12.34},
    {"B路进线-合相有功功率", {{100, 0x8000}, {101, 0}}, -2147483648.0},
    {"B路进线-合相功率因数", {{116, 0xFFFF}, {117, 0xD8F0}}, -1.0},
    {"环境温度", {{4245, 0xFFFF}}, 6553.5},  // unsigned, never negative
    {"环境湿度", {{4246, 456}}, 45.6},
    {"B路进线-电流不平衡度", {{4250, 789}}, 7.89},
};

struct StateText {
    const char* name;
    int address;
    std::uint16_t code;
    const char* text;
};

const StateText kStates[] = {
    {"A路进线防雷器开关状态", 4093, 2, "未启用"},
    {"系统总告警状态", 4096, 1, "告警"},
    {"A路进线总开关状态", 4097, 3, "分闸"},
    {"B路进线防雷器状态", 4100, 7, "无效值"},
};

// One run of drvhost serves all the tests here: the suite's set-up makes it once, and the tests
// read what it left.
class RegistersOverTheLine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        // Every polled register gets a value of its own; the table overrides some.
        for (const Block& block : kBlocks) {
            for (int k = 0; k < block.count; ++k) {
                // The value follows from the address (register 8 holds 0x0308), so a word that
                // lands in another register's place shows up as a mismatch.
                registers_[block.start + k] = static_cast<std::uint16_t>(0x0300 + block.start + k);
            }
        }
        // Has to come after the loop above, which would otherwise overwrite these values.
        for (const Signal& signal : kSignals) {
            for (const auto& [address, value] : signal.registers) registers_[address] = value;
        }
        for (const StateText& state : kStates) registers_[state.address] = state.code;
        std::string file = "{";
        for (const auto& [address, value] : registers_) {
            // Beyond its opening brace the string holds an entry already, so a comma is due:
            // {"0":4660,"1":769 and so on.
            file += (file.size() > 1 ? ",\"" : "\"") + std::to_string(address) +
                    "\":" + std::to_string(value);
        }
        WriteText(*dir_ / "registers.json", file + "}");
        Simulator simulator(*dir_, {"--registers", *dir_ / "registers.json"});
        run_ =
            new HostRun(RunHost(*dir_, {"--port", simulator.Port(), "--data-id", "4711", "--cycles",
                                        "2", "--interval", "0.01", "--timeout", "500"}));
        // Copied after the run has ended, because the simulator is local to this function and the
        // tests need its log later.
        simulatorLog_ = new std::vector<Json::Value>(simulator.Log());
    }
    static void TearDownTestSuite() {
        delete simulatorLog_;
        delete run_;
        delete dir_;
    }

    static TempDir* dir_;
    static HostRun* run_;
    static std::vector<Json::Value>* simulatorLog_;
    // Both what the simulator was given and what the record is compared with.
    static std::map<int, std::uint16_t> registers_;
};

TempDir* RegistersOverTheLine::dir_ = nullptr;
HostRun* RegistersOverTheLine::run_ = nullptr;
std::vector<Json::Value>* RegistersOverTheLine::simulatorLog_ = nullptr;
std::map<int, std::uint16_t> RegistersOverTheLine::registers_;

TEST_F(RegistersOverTheLine, RunsTwoCompleteCycles) {
    ASSERT_EQ(run_->status, 0) << run_->err;
    EXPECT_EQ(run_->Documents().size(), 2u);
    EXPECT_EQ(run_->Named("SendSP").size(), 2u);
    EXPECT_TRUE(run_->Named("error").empty());
}

TEST_F(RegistersOverTheLine, EveryPolledRegisterLandsInTheRecordAsServed) {
    const auto sent = run_->Named("SendSP");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0]["args"][0].asInt(), 5156);
    EXPECT_EQ(sent[0]["args"][2].asInt(), 221);
    EXPECT_FALSE(sent[0]["args"][3].asBool());
    const auto record = FromHex(sent[0]["args"][1].asString());
    ASSERT_EQ(record.size(), 221u);
    // The data id leads the record, low byte first: 4711 is 0x1267, so the bytes are 67 12 00 00.
    EXPECT_EQ(record[0] | record[1] << 8 | record[2] << 16 | record[3] << 24, 4711);
    for (const Block& block : kBlocks) {
        for (int k = 0; k < block.count; ++k) {
            const std::size_t at = block.offset + 2 * static_cast<std::size_t>(k);
            // Words are stored low byte first, the reverse of their order on a Modbus line.
            // Register 8 is k = 4 of the block at 12, so its 0x0308 stands at byte 20 as 08 03.
            EXPECT_EQ(record[at] | record[at + 1] << 8, registers_[block.start + k])
                << "register " << block.start + k;
        }
    }
    const auto saved = run_->Named("SaveDeviceHistory");
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved[0]["args"][0], sent[0]["args"][1]);
}

TEST_F(RegistersOverTheLine, DocumentShowsScaledAndSignedValues) {
    ASSERT_FALSE(run_->Documents().empty());
    const Json::Value document = run_->Documents()[0]["doc"];
    for (const Signal& signal : kSignals) {
        ASSERT_TRUE(document[signal.name].isNumeric()) << signal.name;
        // The relative part allows for rounding of large values, the fixed part for small ones. At
        // 12.34 the tolerance is about 0.0001, well below one step of 0.01.
        EXPECT_NEAR(document[signal.name].asDouble(), signal.value,
                    1e-6 * std::abs(signal.value) + 1e-4)
            << signal.name;
    }
    for (const StateText& state : kStates) {
        EXPECT_EQ(document[state.name].asString(), state.text) << state.name;
    }
    // Code 3 in register 4097 must raise the open-switch alert without raising the same switch's
    // alarm alert, checked last.
    EXPECT_TRUE(document["AlertArray"]["A路进线总开关分闸"].asBool());
    EXPECT_TRUE(document["AlertArray"]["系统总告警"].asBool());
    EXPECT_FALSE(document["AlertArray"]["A路进线总开关告警"].asBool());
}

TEST_F(RegistersOverTheLine, SentinelRegisterIsNeverRequested) {
    ASSERT_FALSE(simulatorLog_->empty());
    std::set<int> starts;
    for (const Json::Value& request : *simulatorLog_) {
        const int start = request["start"].asInt();
        const int end = start + request["count"].asInt();
        starts.insert(start);
        // The end is exclusive: a read of 4093 with count 1 ends at 4094 and passes, while count 2
        // would fail.
        EXPECT_FALSE(start <= kSentinel && kSentinel < end) << "read " << start << " to " << end;
        EXPECT_EQ(request["outcome"].asString(), "reply");
    }
    EXPECT_EQ(starts, (std::set<int>{0, 4, 74, 4093, 4095, 4245}));
    // Two cycles of six reads. A retried request would push the count above 12, which the set of
    // starts could not show.
    EXPECT_EQ(simulatorLog_->size(), 12u);  // six reads per cycle
}

}  // namespace
}  // namespace e2e
