/*
 * Drives the host's Modbus master through a small test device: a request is issued, a hand-built
 * reply frame goes to process, and the outcome is read from the stored words and the error count.
 * In these tests process hands back the result of the device's own callback, so 1 means the
 * payload was delivered and 0 means on_error ran. The first test gives each request one reply on a
 * fresh device, while the second keeps one device across several requests.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/modbus_frame.h"
#include "host/sp_modbus.h"

namespace {

// The smallest device on the host's Modbus master: it keeps the words of
// each reply it is given and counts the exchanges the master refused.
class WordsDevice : public SPModbus {
public:
    // Must match the first byte of the frames below, which all begin with 1.
    WordsDevice() { slaveAddr_ = 1; }

    int process_payload(tab_type, unsigned int wordCount) override {
        // The words are copied out, so the replies to one device can still be compared after the
        // last exchange.
        payloads.emplace_back(replyRegs_, replyRegs_ + wordCount);
        return 1;
    }
    int on_error() override {
        ++errors;
        return 0;
    }
    void RoundDone() override {}

    std::vector<std::vector<std::uint16_t>> payloads;
    int errors = 0;
};

// Appends the CRC of the whole frame, low byte first as Modbus RTU sends it, so that a refusal
// comes from the frame's content and not from its checksum.
std::vector<unsigned char> WithCrc(std::vector<unsigned char> frame) {
    const std::uint16_t crc = host::ModbusCrc(frame.data(), frame.size());
    frame.push_back(static_cast<unsigned char>(crc & 0xFF));
    frame.push_back(static_cast<unsigned char>(crc >> 8));
    return frame;
}

enum class Request { ReadTwo, ReadOne, WriteOne, WriteThree };

// The write echoes in the table repeat these arguments: register 100 as the bytes 0, 100 and the
// value 5 as 0, 5. Change both together.
void Send(WordsDevice& device, Request request) {
    const unsigned short values[] = {7, 8, 9};
    switch (request) {
        case Request::ReadTwo:
            device.modbus_read_registers(100, 2);
            break;
        case Request::ReadOne:
            device.modbus_read_registers(100, 1);
            break;
        case Request::WriteOne:
            device.modbus_write_register(100, 5);
            break;
        case Request::WriteThree:
            device.modbus_write_registers(100, 3, values);
            break;
    }
}

// A request, a well-formed reply frame and the words the device is given,
// or none when the master refuses the frame as not answering the request.
struct ExchangeCase {
    const char* what;
    Request request;
    bool answers;
    std::vector<unsigned char> frame;
    // Register bytes 0x12, 0x34 arrive as 0x1234. A single write echo arrives as value, then
    // address, {5, 100}, and a block write echo as function code, then count, {16, 3}.
    std::vector<std::uint16_t> words;
};

const ExchangeCase kExchanges[] = {
    {"read answered in full",
     Request::ReadTwo,
     true,
     WithCrc({1, 3, 4, 0x12, 0x34, 0xAB, 0xCD}),
     {0x1234, 0xABCD}},
    {"read answered short", Request::ReadTwo, false, WithCrc({1, 3, 2, 0x12, 0x34}), {}},
    {"read answered long", Request::ReadOne, false, WithCrc({1, 3, 4, 0x12, 0x34, 0xAB, 0xCD}), {}},
    {"read answered by input registers", Request::ReadOne, false, WithCrc({1, 4, 2, 0, 1}), {}},
    {"read answered by a write echo", Request::ReadTwo, false, WithCrc({1, 6, 0, 100, 0, 5}), {}},
    {"single write echoed", Request::WriteOne, true, WithCrc({1, 6, 0, 100, 0, 5}), {5, 100}},
    {"single write answered by a read", Request::WriteOne, false, WithCrc({1, 3, 2, 0, 5}), {}},
    {"block write echoed", Request::WriteThree, true, WithCrc({1, 16, 0, 100, 0, 3}), {16, 3}},
    // The device judges the echoed count itself.
    {"block write echoing another count",
     Request::WriteThree,
     true,
     WithCrc({1, 16, 0, 100, 0, 2}),
     {16, 2}},
    {"block write answered by a single write",
     Request::WriteThree,
     false,
     WithCrc({1, 6, 0, 100, 0, 3}),
     {}},
};

}  // namespace

TEST(SpModbusProcess, AFrameReachesTheDeviceOnlyWhenItAnswersTheRequestSentLast) {
    for (const ExchangeCase& c : kExchanges) {
        SCOPED_TRACE(c.what);
        WordsDevice device;
        Send(device, c.request);
        // The table is const, so the copy gives process a writable buffer.
        std::vector<unsigned char> frame = c.frame;
        const int result = device.process(frame.data(), static_cast<unsigned int>(frame.size()));
        if (c.answers) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(device.errors, 0);
            ASSERT_EQ(device.payloads.size(), 1u);
            EXPECT_EQ(device.payloads[0], c.words);
        } else {
            EXPECT_EQ(result, 0) << "on_error's result";
            EXPECT_EQ(device.errors, 1);
            EXPECT_TRUE(device.payloads.empty());
        }
    }
}

// The same two frames change verdict with the request: the one-word frame is refused before
// anything is asked and accepted after the one-word read, which in turn makes the two-word frame a
// refusal. That gives two errors and two payloads.
TEST(SpModbusProcess, AFrameIsJudgedAgainstTheLatestRequest) {
    WordsDevice device;
    std::vector<unsigned char> two = WithCrc({1, 3, 4, 0, 1, 0, 2});
    std::vector<unsigned char> one = WithCrc({1, 3, 2, 0, 3});
    const auto process = [&device](std::vector<unsigned char>& frame) {
        return device.process(frame.data(), static_cast<unsigned int>(frame.size()));
    };

    EXPECT_EQ(process(one), 0) << "nothing was asked yet";
    device.modbus_read_registers(0, 2);
    EXPECT_EQ(process(two), 1);
    device.modbus_read_registers(2, 1);
    EXPECT_EQ(process(two), 0) << "the earlier request's size no longer counts";
    EXPECT_EQ(process(one), 1);
    EXPECT_EQ(device.errors, 2);
    EXPECT_EQ(device.payloads, (std::vector<std::vector<std::uint16_t>>{{1, 2}, {3}}));
}
