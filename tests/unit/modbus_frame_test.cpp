/*
 * Checks the host's CRC against a known request and its decoding of raw replies into register
 * words. WithCrc seals a body low byte first, so a sealed row that is rejected fails for its
 * content and not for its checksum.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "host/modbus_frame.h"

namespace {

std::vector<unsigned char> WithCrc(std::vector<unsigned char> frame) {
    const std::uint16_t crc = host::ModbusCrc(frame.data(), frame.size());
    frame.push_back(static_cast<unsigned char>(crc & 0xFF));
    frame.push_back(static_cast<unsigned char>(crc >> 8));
    return frame;
}

}  // namespace

TEST(ModbusFrame, CrcMatchesAKnownFrame) {
    // Read request of slave 1 for 4 registers from 0, as sent on the wire.
    const unsigned char request[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x04};
    EXPECT_EQ(host::ModbusCrc(request, sizeof request), 0x0944);  // on the wire: 44 09
}

TEST(ModbusFrame, RepliesDecodeToTheWordsADeviceExpects) {
    struct Case {
        std::vector<unsigned char> frame;
        bool ok;
        std::vector<std::uint16_t> words;
    };
    // The accepted rows fix the word order per function: 3 gives its data high byte first, 6 gives
    // the value before the address, and 16 gives the function code before the register count.
    const Case cases[] = {
        {WithCrc({1, 3, 4, 0x12, 0x34, 0xAB, 0xCD}), true, {0x1234, 0xABCD}},
        {WithCrc({1, 6, 0x10, 0x01, 0x00, 0x05}), true, {5, 0x1001}},
        {WithCrc({1, 16, 0x00, 0x64, 0x00, 0x03}), true, {16, 3}},
        {WithCrc({1, 0x83, 0x02}), false, {}},
        {WithCrc({2, 3, 2, 0, 1}), false, {}},
        {WithCrc({1, 3, 4, 0, 1}), false, {}},
        {WithCrc({1, 3, 3, 0, 1, 2}), false, {}},
        {WithCrc({1, 6, 0, 1}), false, {}},
        {{1, 3, 2, 0, 1, 0, 0}, false, {}},
        {{1, 3}, false, {}},
    };
    for (const Case& c : cases) {
        // Starts non-empty, so a rejected frame passes only if the decoder also clears the vector.
        std::vector<std::uint16_t> words{99};
        EXPECT_EQ(host::DecodeReplyFrame(c.frame.data(), c.frame.size(), 1, words), c.ok)
            << "function " << int(c.frame.size() > 1 ? c.frame[1] : 0);
        EXPECT_EQ(words, c.words);
    }
}
