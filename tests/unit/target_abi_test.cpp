// What differs, or must not differ, between the machines the suite runs on: the
// 32-bit ARM target (under emulation) and the 64-bit build machine. Expected
// values come from the target's own definition, never from the build itself.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/writer.h>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "device_fixture.h"
#include "generic_device/threshold_evaluation.h"

namespace {

#if defined(__arm__) || defined(__i386__)
constexpr int kTargetPointerBytes = 4;
#elif defined(__x86_64__) || defined(__aarch64__)
constexpr int kTargetPointerBytes = 8;
#else
#error "state the pointer width of this target"
#endif

// One register word and the record bytes it must occupy, low byte first.
struct WordPlacement {
    std::size_t reg;
    std::uint16_t value;
    std::size_t offset;
};

const WordPlacement kPlacements[] = {
    {0, 0x0102, 4},      {3, 0x0304, 10},      // system words
    {4, 0x0506, 12},     {5, 0x0708, 14},      // feed A frequency: high word, then low
    {47, 0x090A, 98},    {74, 0x0B0C, 100},    // last word of feed A, first of feed B
    {117, 0x0D0E, 186},  {4245, 0xFFFE, 188},  // last word of feed B, temperature
    {4250, 0x1112, 198}, {4093, 0x1314, 200},  // current unbalance B, surge switch A
    {4095, 0x1516, 202}, {4100, 0x1718, 212},  // surge switch B, surge protector B
};

class TargetAbi : public DeviceTest {};

TEST_F(TargetAbi, DocumentAddressTakesThePointerWidthOfTheTarget) {
    ASSERT_EQ(static_cast<int>(sizeof(Json::Value*)), kTargetPointerBytes);
    RunCycle(DeviceRegisters{});

    unsigned char out[16];
    std::memset(out, 0xCC, sizeof out);
    int outLen = -1;
    EXPECT_EQ(Control(803, nullptr, 0, out, kTargetPointerBytes, outLen), 0);
    EXPECT_EQ(outLen, kTargetPointerBytes);
    const Json::Value* address = nullptr;
    // The pointer's width is asserted at the top.
    std::memcpy(&address, out, static_cast<std::size_t>(kTargetPointerBytes));
    EXPECT_EQ(address, &device.jsonData_);
    EXPECT_EQ(out[kTargetPointerBytes], 0xCC);

    std::memset(out, 0xCC, sizeof out);
    outLen = -1;
    EXPECT_EQ(Control(803, nullptr, 0, out, kTargetPointerBytes - 1, outLen), -1);
    EXPECT_EQ(outLen, kTargetPointerBytes);
    EXPECT_EQ(out[0], 0xCC);
}

TEST_F(TargetAbi, RecordIsTheSameLittleEndianImageOnEveryTarget) {
    EXPECT_EQ(__BYTE_ORDER__, __ORDER_LITTLE_ENDIAN__);
    EXPECT_EQ(sizeof(qk52v_dr_Data_t), 221u);
    EXPECT_EQ(alignof(qk52v_dr_Feed_t), 1u);

    DeviceRegisters registers;
    std::vector<unsigned char> expected(221, 0);
    for (const WordPlacement& p : kPlacements) {
        registers[p.reg] = p.value;
        expected[p.offset] = static_cast<unsigned char>(p.value & 0xFF);
        expected[p.offset + 1] = static_cast<unsigned char>(p.value >> 8);
    }
    RunCycle(registers);

    const int year = device.DataTime().date().year();
    expected[214] = static_cast<unsigned char>(year & 0xFF);
    expected[215] = static_cast<unsigned char>(year >> 8);
    const std::vector<unsigned char> actual(device.RecordBytes(), device.RecordBytes() + 216);
    expected.resize(216);
    EXPECT_EQ(actual, expected);
}

// Values that pass through single precision, as the serialised document and as
// alarm descriptions show them: the same digits on every target.
struct FloatText {
    std::size_t offset;
    std::uint16_t word;
    const char* key;
    const char* digits;
    const char* alarmText;
};

const FloatText kFloatTexts[] = {
    {188, 253, "环境温度", "25.299999237060547", "25.2999992"},
    {188, 65535, "环境温度", "6553.5", "6553.5"},
    {190, 5, "环境湿度", "0.5", "0.5"},
    {192, 123, "A路进线-电压不平衡度", "1.2300000190734863", "1.23000002"},
    {198, 1, "B路进线-电流不平衡度", "0.0099999997764825821", "0.00999999978"},
};

TEST_F(TargetAbi, SinglePrecisionValuesPrintTheSameDigits) {
    boost::posix_time::ptime cycle = boost::posix_time::time_from_string("2024-03-05 07:08:09");
    for (const FloatText& c : kFloatTexts) {
        std::memcpy(device.RecordBytes() + c.offset, &c.word, sizeof c.word);
        cycle += boost::posix_time::seconds(1);  // a new cycle, so the document is rebuilt
        device.CompleteRecordAt(cycle);
        const std::string member = Json::valueToQuotedString(c.key) + ":" + c.digits;
        const std::string text = DocumentText();
        EXPECT_NE(text.find(member), std::string::npos) << member << " not in " << text;
        EXPECT_EQ(generic_device::NumberText(device.jsonData_[c.key].asFloat()), c.alarmText);
    }
}

}  // namespace
