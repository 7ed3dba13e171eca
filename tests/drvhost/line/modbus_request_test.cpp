// Modbus requests: the frames they make and why a reply does not answer one.
#include <gtest/gtest.h>

#include "tests/support/fake_line.h"
#include "tools/drvhost/line/modbus_request.h"

namespace e2e {
namespace {

// The request reads one register at 4093, and the last argument of ReplyFault is the slave it was
// sent to, 1. Sealing appends two CRC bytes, so the seven bytes listed for two registers are
// reported as 9, where one register would make 7.
TEST(ReplyCheck, NamesWhyAFrameDoesNotAnswer) {
    const drvhost::ModbusRequest read{drvhost::ModbusRequest::Kind::ReadHolding, 4093, 1, {}};
    const struct {
        std::vector<unsigned char> frame;  // sealed with a CRC unless noted
        bool seal;
        const char* fault;
    } kCases[] = {
        {{1, 3, 2, 0x01, 0x02}, true, ""},
        {{1, 3, 2, 0x01, 0x02, 0x00, 0x00}, false, "CRC error"},
        {{2, 3, 2, 0x01, 0x02}, true, "reply from slave 2"},
        {{1, 0x83, 2}, true, "exception reply 2 (illegal data address)"},
        {{1, 4, 2, 0x01, 0x02}, true, "reply to function 4 instead of 3"},
        {{1, 3, 4, 0, 1, 0, 2}, true, "reply of 9 bytes does not answer read 4093 count 1"},
        {{1, 3}, false, "reply too short"},
    };
    for (const auto& c : kCases) {
        std::vector<unsigned char> frame = c.frame;
        // Seals the copy, since the table's rows are const.
        if (c.seal) FakeLine::Seal(frame);
        EXPECT_EQ(drvhost::ReplyFault(read, frame, 1), c.fault);
    }
}

TEST(ModbusRequestFrames, PduOfEachKind) {
    using Kind = drvhost::ModbusRequest::Kind;
    // The outer parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ((drvhost::ModbusRequest{Kind::ReadHolding, 4245, 6, {}}.Pdu()),
              (std::vector<unsigned char>{3, 0x10, 0x95, 0, 6}));
    EXPECT_EQ((drvhost::ModbusRequest{Kind::WriteSingle, 4097, 1, {3}}.Pdu()),
              (std::vector<unsigned char>{6, 0x10, 0x01, 0, 3}));
    // Words go high byte first, without slave or CRC. After address and count comes the data's
    // length in bytes, 2 registers * 2 = 4.
    EXPECT_EQ((drvhost::ModbusRequest{Kind::WriteMultiple, 100, 2, {7, 0x1234}}.Pdu()),
              (std::vector<unsigned char>{16, 0, 100, 0, 2, 4, 0, 7, 0x12, 0x34}));
}

// A block write carries 1 to 123 registers in one frame (a byte count of up
// to 246) and as many values as it counts; anything else is refused before a
// frame is made, which would otherwise carry its byte count modulo 256.
TEST(ModbusRequestFrames, OnlyBlockWritesThatOneFrameCarriesCanGoOut) {
    using Kind = drvhost::ModbusRequest::Kind;
    const auto block = [](int count, std::size_t values) {
        return drvhost::ModbusRequest{Kind::WriteMultiple, 100, count,
                                      std::vector<std::uint16_t>(values, 7)};
    };
    const struct {
        drvhost::ModbusRequest request;
        const char* fault;
    } kCases[] = {
        {block(1, 1), ""},
        {block(123, 123), ""},
        {block(0, 0), "a block write carries 1 to 123 registers, not 0"},
        {block(124, 124), "a block write carries 1 to 123 registers, not 124"},
        {block(128, 128), "a block write carries 1 to 123 registers, not 128"},
        {block(-1, 0), "a block write carries 1 to 123 registers, not -1"},
        {block(3, 0), "a block write of 3 registers with 0 values"},
        {block(2, 3), "a block write of 2 registers with 3 values"},
        {{Kind::ReadHolding, 74, 44, {}}, ""},
        {{Kind::WriteSingle, 4097, 1, {3}}, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.request.Describe());
        EXPECT_EQ(drvhost::RequestFault(c.request), c.fault);
    }
    const std::vector<unsigned char> largest = block(123, 123).Pdu();
    ASSERT_EQ(largest.size(), 6u + 246u);
    EXPECT_EQ(largest[5], 246);
}

}  // namespace
}  // namespace e2e
