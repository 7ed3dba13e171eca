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

}  // namespace
}  // namespace e2e
