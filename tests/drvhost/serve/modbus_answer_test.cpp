// The Modbus server's answers, request frame to reply frame as hex: reads
// from a device's last cycle and each exception, with their boundaries.
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/e2e_support.h"
#include "tools/drvhost/serve/modbus_answer.h"

namespace drvhost {
namespace {

// Unit 1: registers 0 to 3 hold 0x0100 + address, 4093 holds 0x0FFD and 4095
// to 4100 hold their address; unit 2 is offline with the same image; unit 3
// has completed no cycle.
class ModbusAnswer : public ::testing::Test {
protected:
    // Addresses left unset, such as 4094 between two held registers, count as never read. Units 1
    // and 2 share one image, so their different answers can come only from the offline mark.
    ModbusAnswer() {
        auto image = std::make_shared<RegisterImage>();
        for (int k = 0; k < 4; ++k) image->words[k] = static_cast<std::uint16_t>(0x0100 + k);
        image->words[4093] = 0x0FFD;
        for (int k = 4095; k <= 4100; ++k) image->words[k] = static_cast<std::uint16_t>(k);
        boards_[1].Publish(image);
        boards_[2].Publish(image);
        boards_[2].SetOffline(true);
        // Indexing the map creates unit 3 without publishing an image, which makes it a known unit
        // with no data (exception 0b) rather than an unknown one (0a).
        boards_[3].SetOffline(false);
    }

    // Gives an empty vector when the request gets no reply at all, which the table writes as "".
    std::vector<unsigned char> Answer(const std::string& request) {
        const UnitLookup units = [this](int unit) -> std::optional<RegisterBoard::View> {
            const auto found = boards_.find(unit);
            if (found == boards_.end()) return std::nullopt;
            return found->second.Get();
        };
        return AnswerRequest(e2e::FromHex(request), units);
    }

    // Looked up with find() when answering, so a request for an unknown unit does not add a board
    // for it.
    std::map<int, RegisterBoard> boards_;
};

TEST_F(ModbusAnswer, ReadsComeFromTheLastCycleAndEachFaultHasItsException) {
    // A reply repeats the first two bytes of its request, and its length counts what follows the
    // length field: four registers give 3 + 8 = 11, or 0b. An exception sets the top bit of the
    // function, 03 to 83, and adds one code byte. Code 02 refuses the whole read if one register
    // is missing, as 0ffd with count 2 reaches 4094. Code 03 is for a bad count or size: 7e is
    // 126, one above the limit of 125.
    const struct {
        const char* what;
        const char* request;
        const char* reply;
    } kCases[] = {
        {"a read of a whole block", "12 34 00 00 00 06 01 03 00 00 00 04",
         "12 34 00 00 00 0b 01 03 08 01 00 01 01 01 02 01 03"},
        {"the last register of a block", "00 01 00 00 00 06 01 03 10 04 00 01",
         "00 01 00 00 00 05 01 03 02 10 04"},
        {"a register read alone", "00 02 00 00 00 06 01 03 0f fd 00 01",
         "00 02 00 00 00 05 01 03 02 0f fd"},
        {"one past a block", "00 03 00 00 00 06 01 03 00 00 00 05", "00 03 00 00 00 03 01 83 02"},
        {"across the register never read", "00 04 00 00 00 06 01 03 0f fd 00 02",
         "00 04 00 00 00 03 01 83 02"},
        {"a register never read", "00 05 00 00 00 06 01 03 00 30 00 01",
         "00 05 00 00 00 03 01 83 02"},
        {"the end of the address space", "00 06 00 00 00 06 01 03 ff ff 00 02",
         "00 06 00 00 00 03 01 83 02"},
        {"no registers", "00 07 00 00 00 06 01 03 00 00 00 00", "00 07 00 00 00 03 01 83 03"},
        {"more than a reply carries", "00 08 00 00 00 06 01 03 00 00 00 7e",
         "00 08 00 00 00 03 01 83 03"},
        {"a read one byte short", "00 09 00 00 00 05 01 03 00 00 00", "00 09 00 00 00 03 01 83 03"},
        {"an offline device", "00 0a 00 00 00 06 02 03 00 00 00 01", "00 0a 00 00 00 03 02 83 0b"},
        {"a device with no cycle yet", "00 0b 00 00 00 06 03 03 00 00 00 01",
         "00 0b 00 00 00 03 03 83 0b"},
        {"an unknown unit", "00 0c 00 00 00 06 09 03 00 00 00 01", "00 0c 00 00 00 03 09 83 0a"},
        {"input registers", "00 0d 00 00 00 06 01 04 00 00 00 01", "00 0d 00 00 00 03 01 84 01"},
        {"a single write", "00 0e 00 00 00 06 01 06 10 01 00 01", "00 0e 00 00 00 03 01 86 01"},
        {"a block write", "00 0f 00 00 00 09 01 10 10 01 00 01 02 00 01",
         "00 0f 00 00 00 03 01 90 01"},
        {"a function with the exception bit", "00 10 00 00 00 02 01 81",
         "00 10 00 00 00 03 01 81 01"},
        {"another protocol", "00 11 00 01 00 06 01 03 00 00 00 01", ""},
        {"a header alone", "00 12 00 00 00 01 01", ""},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(Answer(c.request), e2e::FromHex(c.reply)) << c.what;
    }
}

// Register 1 held 0x0101 in the first image and is absent from the second. Merging the two would
// still answer it with the old value, so exception 02 shows that nothing is carried over.
TEST_F(ModbusAnswer, ANewCycleReplacesTheWholeImage) {
    auto next = std::make_shared<RegisterImage>();
    next->words[0] = 0xBEEF;
    boards_[1].Publish(next);
    EXPECT_EQ(Answer("00 01 00 00 00 06 01 03 00 00 00 01"),
              e2e::FromHex("00 01 00 00 00 05 01 03 02 be ef"));
    EXPECT_EQ(Answer("00 02 00 00 00 06 01 03 00 01 00 01"),
              e2e::FromHex("00 02 00 00 00 03 01 83 02"));
}

}  // namespace
}  // namespace drvhost
