/*
 * Checks how the device decodes its 221-byte record into the JSON signal document. A test writes
 * raw bytes at fixed record offsets, sets a cycle time with CompleteRecordAt, calls GenJsonData
 * and reads jsonData_. GenJsonData builds only when the cycle time has changed, so a second build
 * on the same device needs a new time. The table-driven tests take a fresh device per case, which
 * keeps the bytes and times of one case out of the next.
 */
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "device_fixture.h"
#include "tests/support/frames.h"

namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

using test_support::FromHex;

class SignalDocument : public DeviceTest {
protected:
    // The offset plus the number of bytes must stay within the 221-byte record.
    void Put(std::size_t offset, const std::string& hex) {
        const auto bytes = FromHex(hex);
        std::memcpy(device.RecordBytes() + offset, bytes.data(), bytes.size());
    }
    // Builds the document as a new cycle at `time` would.
    const Json::Value& Build(const char* time = "2024-03-05 07:08:09") {
        // The time has to be set first: without a new cycle time GenJsonData leaves the document
        // as it is.
        device.CompleteRecordAt(time_from_string(time));
        device.GenJsonData();
        // This is the device's live document, not a copy, so a later build changes what the caller
        // holds.
        return device.jsonData_;
    }
};

// Record bytes (hex, native order) to the document value they decode to.
struct NumberCase {
    std::size_t offset;
    const char* bytes;
    const char* key;
    double value;
};

// A 32-bit value is two 16-bit words, high word first, each in native byte order. "01 00 00 00" is
// therefore 65536, and a current in hundredths gives 655.36. "FF FF 18 FC" is 0xFFFFFC18, which is
// -1000 as a signed power. Power factors are divided by 10000 and temperature by 10. The fields of
// feed B lie 88 bytes after those of feed A, for example 12 and 100.
const NumberCase kNumberCases[] = {
    {4, "2A 00", "系统硬件编码", 42},
    {10, "FF FF", "系统序列号低字", 65535},
    {12, "00 00 88 13", "A路进线-电压线频率", 50},
    {12, "00 00 87 13", "A路进线-电压线频率", 49.99},
    {16, "00 00 22 56", "A路进线-A相电压", 220.5},
    {40, "01 00 00 00", "A路进线-A相电流", 655.36},
    {28, "FF FF FF FF", "A路进线-AB线电压", 42949672.95},
    {52, "FF FF 18 FC", "A路进线-A相有功功率", -1000},
    {64, "00 80 00 00", "A路进线-合相有功功率", -2147483648.0},
    {80, "FF 7F FF FF", "A路进线-合相无功功率", 2147483647.0},
    {84, "00 00 10 27", "A路进线-A相功率因数", 1},
    {96, "FF FF 9C FF", "A路进线-合相功率因数", -0.01},
    {88, "00 00 94 26", "A路进线-B相功率因数", 0.9876},
    {100, "00 00 88 13", "B路进线-电压线频率", 50},
    {140, "FF FF 18 FC", "B路进线-A相有功功率", -1000},
    {184, "FF FF 9C FF", "B路进线-合相功率因数", -0.01},
    {188, "FD 00", "环境温度", 25.299999237060547},
    {188, "FF FF", "环境温度", 6553.5},
    {190, "05 00", "环境湿度", 0.5},
    {192, "7B 00", "A路进线-电压不平衡度", 1.2300000190734863},
    {198, "7B 00", "B路进线-电流不平衡度", 1.2300000190734863},
};

}  // namespace

TEST_F(SignalDocument, DecodesRecordBytesToScaledSignedAndSingleValues) {
    for (const NumberCase& c : kNumberCases) {
        TestableDevice fresh;
        std::memset(fresh.RecordBytes(), 0, 221);
        const auto bytes = FromHex(c.bytes);
        std::memcpy(fresh.RecordBytes() + c.offset, bytes.data(), bytes.size());
        fresh.CompleteRecordAt(time_from_string("2024-03-05 07:08:09"));
        fresh.GenJsonData();
        const Json::Value& member = fresh.jsonData_[c.key];
        ASSERT_TRUE(member.isDouble()) << c.key;
        // The comparison is exact. Temperature, humidity and the unbalance values pass through
        // single precision, so 253 tenths is expected as 25.299999237060547 and not as 25.3.
        EXPECT_EQ(member.asDouble(), c.value) << c.key << " from " << c.bytes;
    }
}

TEST_F(SignalDocument, ZeroRecordGivesZerosNormalTextsAndAZeroTime) {
    const Json::Value& doc = Build();
    // 54 numbers, 7 state texts, 9 alarm texts, AlertArray and the update time make 72.
    EXPECT_EQ(doc.size(), 72u);
    int numbers = 0;
    for (const auto& key : doc.getMemberNames()) {
        const Json::Value& member = doc[key];
        if (member.isDouble()) {
            ++numbers;
            EXPECT_EQ(member.asDouble(), 0.0) << key;
        } else if (key == "AlertArray") {
            ASSERT_TRUE(member.isObject());
            EXPECT_EQ(member.size(), 9u);
            for (const auto& alarm : member.getMemberNames()) EXPECT_FALSE(member[alarm].asBool());
        } else if (key == "更新时间") {
            // The text comes from the record's own time bytes, which are zero here, and not from
            // the cycle time given to Build.
            EXPECT_EQ(member.asString(), "0-0-0 0:0:0");
        } else {
            EXPECT_EQ(member.asString(), "正常") << key;
        }
    }
    EXPECT_EQ(numbers, 54);
}

TEST_F(SignalDocument, TimeTextHasNoLeadingZeros) {
    // The year is a 16-bit word, E8 07 being 2024; month, day, hour, minute and second take one
    // byte each.
    Put(214, "E8 07 03 05 07 08 09");
    EXPECT_EQ(Build()["更新时间"].asString(), "2024-3-5 7:8:9");
    // Offset 218 is the hour, four bytes into the time: hex 14 30 05 is 20:48:05.
    Put(218, "14 30 05");
    EXPECT_EQ(Build("2024-03-05 20:48:05")["更新时间"].asString(), "2024-3-5 20:48:5");
}

TEST_F(SignalDocument, StatusWordsGiveStateTextsAndAlarms) {
    struct Case {
        const char* stateKey;
        const char* state;
        const char* alarmKey;
        std::size_t offset;
        std::uint16_t word;
        bool alarm;
    };
    // A word's meaning depends on its field: 2 is 未启用 for the switches but 无效值 for the surge
    // protectors and the system alarm. Word 3 on a main breaker raises the 分闸 alarm and leaves the
    // 告警 alarm clear. The last case shows that the whole word counts: 0x0103 has 3 in its low byte
    // but is not an open breaker.
    const Case cases[] = {
        {"A路进线防雷器开关状态", "告警", "A路进线防雷器开关告警", 200, 1, true},
        {"A路进线防雷器开关状态", "未启用", "A路进线防雷器开关告警", 200, 2, false},
        {"A路进线防雷器开关状态", "无效值", "A路进线防雷器开关告警", 200, 3, false},
        {"B路进线防雷器开关状态", "告警", "B路进线防雷器开关告警", 202, 1, true},
        {"系统总告警状态", "无效值", "系统总告警", 204, 2, false},
        {"系统总告警状态", "告警", "系统总告警", 204, 1, true},
        {"A路进线总开关状态", "告警", "A路进线总开关告警", 206, 1, true},
        {"A路进线总开关状态", "未启用", "A路进线总开关告警", 206, 2, false},
        {"A路进线总开关状态", "分闸", "A路进线总开关分闸", 206, 3, true},
        {"A路进线总开关状态", "分闸", "A路进线总开关告警", 206, 3, false},
        {"A路进线防雷器状态", "无效值", "A路进线防雷器告警", 208, 2, false},
        {"A路进线防雷器状态", "告警", "A路进线防雷器告警", 208, 1, true},
        {"B路进线总开关状态", "分闸", "B路进线总开关分闸", 210, 3, true},
        {"B路进线总开关状态", "告警", "B路进线总开关告警", 210, 1, true},
        {"B路进线防雷器状态", "告警", "B路进线防雷器告警", 212, 1, true},
        {"B路进线防雷器状态", "无效值", "B路进线防雷器告警", 212, 7, false},
        {"A路进线总开关状态", "无效值", "A路进线总开关分闸", 206, 7, false},
        {"A路进线总开关状态", "无效值", "A路进线总开关分闸", 206, 0x0103, false},
    };
    for (const Case& c : cases) {
        TestableDevice fresh;
        std::memcpy(fresh.RecordBytes() + c.offset, &c.word, 2);
        fresh.CompleteRecordAt(time_from_string("2024-03-05 07:08:09"));
        fresh.GenJsonData();
        const Json::Value& doc = fresh.jsonData_;
        EXPECT_EQ(doc[c.stateKey].asString(), c.state) << c.stateKey << " = " << c.word;
        // Each alarm appears twice, as a text at the top level and as a boolean in AlertArray, and
        // the two must agree.
        EXPECT_EQ(doc[c.alarmKey].asString(), c.alarm ? "告警" : "正常") << c.alarmKey;
        EXPECT_EQ(doc["AlertArray"][c.alarmKey].asBool(), c.alarm) << c.alarmKey;
    }
}

TEST_F(SignalDocument, BuildsOnlyForANewCycleTime) {
    device.GenJsonData();
    EXPECT_TRUE(device.jsonData_.isNull()) << "no cycle has completed yet";

    Put(188, "FD 00");
    Build();
    // Hex 10 is 16 tenths, so 1.6 may show up only after the cycle time moves on.
    Put(188, "10 00");
    device.GenJsonData();
    EXPECT_EQ(device.jsonData_["环境温度"].asDouble(), 25.299999237060547)
        << "same cycle time: not rebuilt";
    Build("2024-03-05 07:08:10");
    EXPECT_EQ(device.jsonData_["环境温度"].asDouble(), 1.6000000238418579);
}

TEST_F(SignalDocument, KeepsMembersAddedByOthersAcrossBuilds) {
    Build();
    // A build writes the device's own 72 members into the existing document. The foreign member
    // survives as the 73rd, while the overwritten temperature becomes a number again.
    device.jsonData_["外来成员"] = Json::Value();
    device.jsonData_["环境温度"] = "overwritten";
    Build("2024-03-05 07:08:10");
    EXPECT_TRUE(device.jsonData_.isMember("外来成员"));
    EXPECT_EQ(device.jsonData_.size(), 73u);
    EXPECT_TRUE(device.jsonData_["环境温度"].isDouble());
}
