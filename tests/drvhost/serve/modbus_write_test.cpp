// What a function 6 or 16 frame asks to write, the frames that fit neither,
// and the reply each final outcome gives.
#include <gtest/gtest.h>

#include "tests/support/e2e_support.h"
#include "tools/drvhost/serve/modbus_write.h"

namespace drvhost {
namespace {

using e2e::FromHex;

TEST(ModbusWrite, ReadsTheRegistersAFrameAsksForAndRefusesWhatFitsNoFunction) {
    // Start 65535 with one register is the last that fits; the same start with a count of two
    // would reach 65536 and gives no write.
    const struct {
        const char* frame;
        bool read;
        int reg;
        std::vector<std::uint16_t> values;
    } kCases[] = {
        {"00 01 00 00 00 06 05 06 10 95 01 f4", true, 4245, {500}},
        {"00 01 00 00 00 0b 05 10 10 95 00 02 04 01 f4 00 07", true, 4245, {500, 7}},
        {"00 01 00 00 00 09 05 10 ff ff 00 01 02 ab cd", true, 65535, {0xabcd}},
        {"00 01 00 00 00 07 05 06 10 95 01 f4 00", false, 0, {}},              // one byte too many
        {"00 01 00 00 00 05 05 06 10 95 01", false, 0, {}},                    // one too few
        {"00 01 00 00 00 07 05 10 10 95 00 00 00", false, 0, {}},              // a count of 0
        {"00 01 00 00 00 0b 05 10 10 95 00 02 03 01 f4 00 07", false, 0, {}},  // bytes not 2 a word
        {"00 01 00 00 00 0a 05 10 10 95 00 02 04 01 f4 00", false, 0, {}},     // a byte short
        {"00 01 00 00 00 0b 05 10 ff ff 00 02 04 01 f4 00 07", false, 0, {}},  // past 65535
        {"00 01 00 00 00 06 05 03 10 95 00 01", false, 0, {}},                 // a read
    };
    for (const auto& c : kCases) {
        const std::optional<ModbusWrite> write = ReadModbusWrite(FromHex(c.frame));
        ASSERT_EQ(write.has_value(), c.read) << c.frame;
        // A frame that fits neither function leaves no write to look into, so the table's reg and
        // values are not compared for it.
        if (!write) continue;
        EXPECT_EQ(write->reg, c.reg) << c.frame;
        EXPECT_EQ(write->values, c.values) << c.frame;
    }
    // The largest write: 123 registers (0x7b) in 246 bytes (0xf6). The length 0xfd is 253: unit,
    // function, two bytes of start, two of count, the byte count and 246 of data. The 13 bytes
    // given here grow to 259 with zeros.
    std::vector<unsigned char> most = FromHex("00 01 00 00 00 fd 05 10 00 00 00 7b f6");
    most.resize(most.size() + 246, 0);
    ASSERT_TRUE(ReadModbusWrite(most).has_value());
    EXPECT_EQ(ReadModbusWrite(most)->values.size(), 123u);
}

TEST(ModbusWrite, EachOutcomeGivesItsReply) {
    // An acknowledged write repeats the request's start and count without its values, so the
    // length drops from 0x0b to 6. The other outcomes answer with 0x90, function 0x10 with its
    // high bit set, and one code: 1 for refused, 0x0b for timeout, and 4 shared by failed, expired
    // and unknown.
    const auto many = FromHex("00 09 00 00 00 0b 05 10 10 95 00 02 04 01 f4 00 07");
    const struct {
        const char* outcome;
        const char* reply;
    } kCases[] = {
        {"acknowledged", "00 09 00 00 00 06 05 10 10 95 00 02"},
        {"refused", "00 09 00 00 00 03 05 90 01"},
        {"failed", "00 09 00 00 00 03 05 90 04"},
        {"expired", "00 09 00 00 00 03 05 90 04"},
        {"unknown", "00 09 00 00 00 03 05 90 04"},
        {"timeout", "00 09 00 00 00 03 05 90 0b"},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(WriteOutcomeReply(many, c.outcome), FromHex(c.reply)) << c.outcome;
    }
}

}  // namespace
}  // namespace drvhost
