#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/modbus_crc/modbus_crc.h"
#include "tests/support/frames.h"

namespace {

// Published check values of the Modbus RTU CRC-16, as the two bytes that
// follow the data on the wire, low byte first.
struct PublishedCrc {
    std::string name;
    std::vector<unsigned char> data;
    std::vector<unsigned char> wireBytes;
};

std::vector<PublishedCrc> PublishedCrcs() {
    const std::string digits = "123456789";  // the usual check input of CRC catalogues
    return {
        {"read of 10 registers from 0 at slave 1", test_support::FromHex("01 03 00 00 00 0A"),
         test_support::FromHex("C5 CD")},
        {"read of 3 registers from 107 at slave 17", test_support::FromHex("11 03 00 6B 00 03"),
         test_support::FromHex("76 87")},
        {"ASCII digits 1 to 9", std::vector<unsigned char>(digits.begin(), digits.end()),
         test_support::FromHex("37 4B")},
        {"empty input: the initial value", {}, test_support::FromHex("FF FF")},
    };
}

}  // namespace

TEST(ModbusCrc, PublishedInputsGiveTheirPublishedCrcLowByteFirst) {
    for (const PublishedCrc& c : PublishedCrcs()) {
        const std::uint16_t crc = modbus::Crc16(c.data.data(), c.data.size());
        EXPECT_EQ(std::vector<unsigned char>({static_cast<unsigned char>(crc & 0xFF),
                                              static_cast<unsigned char>(crc >> 8)}),
                  c.wireBytes)
            << c.name;
    }
}

// A receiver may run the CRC over a whole frame, CRC included: a frame sealed
// low byte first leaves no remainder.
TEST(ModbusCrc, AFrameSealedWithItsCrcLeavesNoRemainder) {
    for (const PublishedCrc& c : PublishedCrcs()) {
        std::vector<unsigned char> frame = c.data;
        test_support::SealWithCrc(frame);
        EXPECT_EQ(std::vector<unsigned char>(frame.end() - 2, frame.end()), c.wireBytes) << c.name;
        EXPECT_EQ(modbus::Crc16(frame.data(), frame.size()), 0) << c.name;
    }
}
