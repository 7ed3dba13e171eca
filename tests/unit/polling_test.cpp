#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device_fixture.h"

namespace {

// Reduces the recorded read calls to pairs of start address and word count, in the order issued.
std::vector<std::pair<int, int>> Reads(const host::RecordingServices& services) {
    std::vector<std::pair<int, int>> reads;
    for (const auto& call : services.Named("read")) {
        reads.emplace_back(call.args[0].asInt(), call.args[1].asInt());
    }
    return reads;
}

// The 105 words fill record bytes 4 to 213 without a gap: the blocks start at offsets 4, 12, 100,
// 188, 200 and 202. Register 4094 lies between the last two blocks and is not read.
const std::vector<std::pair<int, int>> kReadPlan = {{0, 4},    {4, 44},   {74, 44},
                                                    {4245, 6}, {4093, 1}, {4095, 6}};

// Every register gets a value that tells where it came from.
DeviceRegisters NumberedRegisters() {
    DeviceRegisters registers;
    for (std::size_t address = 0; address < registers.words.size(); ++address) {
        // The values are distinct and not zero, so a misplaced word and an unwritten one both
        // show.
        registers[address] = static_cast<std::uint16_t>(0x1000 + address);
    }
    return registers;
}

class Polling : public DeviceTest {};

}  // namespace

TEST_F(Polling, CycleIssuesSixReadsInOrderAndCompletesOnce) {
    const DeviceRegisters registers = NumberedRegisters();
    CoutCapture quiet;
    EXPECT_EQ(device.RefreshStatus(), 1);
    for (int reply = 0; reply < 5; ++reply) {
        // A reply returns 1 while the chain goes on and 0 when it has ended.
        EXPECT_EQ(AnswerLastRead(registers), 1);
        EXPECT_TRUE(services.Named("SendSP").empty()) << "no completion before the sixth reply";
    }
    EXPECT_EQ(AnswerLastRead(registers), 0);
    EXPECT_EQ(Reads(services), kReadPlan);
    EXPECT_EQ(services.Named("SendSP").size(), 1u);
    EXPECT_EQ(device.requestTag_, 16);
    EXPECT_EQ(device.RefreshCount(), 1u) << "the host's refresh runs first";
}

TEST_F(Polling, RepliesLandInTheirRecordBytesUnswapped) {
    const DeviceRegisters registers = NumberedRegisters();
    RunCycle(registers);
    const unsigned char* record = device.RecordBytes();
    // (register, record offset) for the first and last word of every block.
    const std::pair<int, int> placements[] = {{0, 4},      {3, 10},     {4, 12},     {47, 98},
                                              {74, 100},   {117, 186},  {4245, 188}, {4250, 198},
                                              {4093, 200}, {4095, 202}, {4100, 212}};
    for (const auto& [address, offset] : placements) {
        std::uint16_t stored;
        std::memcpy(&stored, record + offset, 2);
        EXPECT_EQ(stored, 0x1000 + address) << "register " << address;
    }
    for (std::size_t offset = 4; offset < 214; offset += 2) {
        std::uint16_t stored;
        std::memcpy(&stored, record + offset, 2);
        EXPECT_NE(stored, 0x1000 + 4094) << "register 4094 is never stored";
    }
}

TEST_F(Polling, RegisterWordIsStoredInNativeByteOrder) {
    DeviceRegisters registers;
    // 258 is 0x0102, so a little-endian machine stores byte 2 first and then 1.
    registers[4093] = 258;
    RunCycle(registers);
    EXPECT_EQ(device.RecordBytes()[200], 2);
    EXPECT_EQ(device.RecordBytes()[201], 1);
}

TEST_F(Polling, RefreshDuringACycleRestartsAndKeepsStoredBlocks) {
    DeviceRegisters first;
    first[0] = 0xAAAA;
    first[4] = 0xBBBB;
    CoutCapture quiet;
    device.RefreshStatus();
    AnswerLastRead(first);
    AnswerLastRead(first);  // two blocks stored, third outstanding
    services.Clear();

    device.RefreshStatus();
    // The tag is back at 11, so the next reply is taken as the first block and not as the third
    // one that was outstanding.
    EXPECT_EQ(device.requestTag_, 11);
    ASSERT_EQ(Reads(services), (std::vector<std::pair<int, int>>{{0, 4}}));
    DeviceRegisters second;
    second[0] = 0x1111;
    AnswerLastRead(second);
    std::uint16_t hw, freq_hi;
    std::memcpy(&hw, device.RecordBytes() + 4, 2);
    std::memcpy(&freq_hi, device.RecordBytes() + 12, 2);
    EXPECT_EQ(hw, 0x1111);
    EXPECT_EQ(freq_hi, 0xBBBB) << "the earlier cycle's block stays until overwritten";
    EXPECT_TRUE(services.Named("SendSP").empty());
}

TEST_F(Polling, WriteAcknowledgementsAreJudgedByTheirEcho) {
    struct Case {
        std::vector<std::uint16_t> input;
        std::vector<std::uint16_t> reply;
        int code;
        int expected;
    };
    const Case cases[] = {
        {{4097, 1}, {1}, 206, 1},          {{4097, 1}, {0}, 206, 3},
        {{10, 0xFFFF}, {0xFFFF}, 206, 1},  {{100, 7, 8, 9}, {16, 3}, 210, 1},
        {{100, 7, 8, 9}, {16, 2}, 210, 3}, {{100, 7, 8, 9}, {6, 3}, 210, 3},
        {{100, 5}, {16, 1}, 210, 1},
    };
    for (const Case& c : cases) {
        TestableDevice fresh;
        host::RecordingServices recorder;
        recorder.Attach(fresh);
        {
            CoutCapture quiet;
            int outLen = 0;
            ASSERT_EQ(
                fresh.DeviceIoControl(c.code, c.input.data(), static_cast<int>(2 * c.input.size()),
                                      nullptr, 0, outLen),
                0);
        }
        EXPECT_EQ(fresh.WriteResult(), -1) << "pending until the reply";
        EXPECT_EQ(fresh.DeliverReply(c.reply.data(), c.reply.size()), 0);
        EXPECT_EQ(recorder.Calls().back().event, "Reset") << "the write ends its chain";
        EXPECT_EQ(fresh.WriteResult(), c.expected) << "code " << c.code << " reply " << c.reply[0];
        EXPECT_EQ(fresh.requestTag_, c.code);
    }
}

TEST_F(Polling, RepliesForUnhandledTagsChangeNothing) {
    // Most of these tags lie next to the handled ones, 11 to 16, 206 and 210, so a range check
    // that is off by one would be caught.
    for (int tag : {0, 10, 17, 205, 207, 209, 211, 310, 320}) {
        TestableDevice fresh;
        host::RecordingServices recorder;
        recorder.Attach(fresh);
        fresh.requestTag_ = tag;
        const std::uint16_t words[6] = {1, 2, 3, 4, 5, 6};
        EXPECT_EQ(fresh.DeliverReply(words, 6), 1) << "tag " << tag;
        EXPECT_TRUE(recorder.Calls().empty()) << "tag " << tag;
        EXPECT_EQ(fresh.WriteResult(), -1);
        // Each of the 221 record bytes must still be zero.
        for (std::size_t i = 0; i < 221; ++i) ASSERT_EQ(fresh.RecordBytes()[i], 0);
    }
}

TEST_F(Polling, RawReplyFramesReachTheDeviceThroughTheHostsModbusMaster) {
    CoutCapture quiet;
    device.RefreshStatus();
    // Slave 1, function 3, 8 bytes: registers 0..3 = 0x0102, 0x0304, 0x0506, 0x0708.
    std::vector<unsigned char> frame = {1, 3, 8, 1, 2, 3, 4, 5, 6, 7, 8};
    // The CRC covers the frame without itself, so it is computed before the two bytes are
    // appended, low byte first.
    const std::uint16_t crc = host::ModbusCrc(frame.data(), frame.size());
    frame.push_back(crc & 0xFF);
    frame.push_back(crc >> 8);
    EXPECT_EQ(device.process(frame.data(), static_cast<unsigned int>(frame.size())), 1);
    std::uint16_t hw;
    std::memcpy(&hw, device.RecordBytes() + 4, 2);
    EXPECT_EQ(hw, 0x0102);
    EXPECT_EQ(device.requestTag_, 12);

    // Flips the first data byte and keeps the old CRC, so the frame is well formed except for its
    // checksum.
    frame[3] ^= 0xFF;  // the CRC no longer matches
    testing::internal::CaptureStdout();
    EXPECT_EQ(device.process(frame.data(), static_cast<unsigned int>(frame.size())), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SPModbus get error\n");
    EXPECT_EQ(device.requestTag_, 12) << "a bad frame does not advance the chain";
}
