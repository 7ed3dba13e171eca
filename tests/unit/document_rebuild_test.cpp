// A rebuild of the document over the one of the last cycle: what it replaces,
// where it fails, and what mode 1 finds in it.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "device_fixture.h"

namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

// A record of random bytes, every field included.
void FillRandom(TestableDevice& device, std::mt19937& random) {
    // Starts at byte 4 and so leaves the data id at the head of the record alone. The fixed seed
    // of the caller's generator makes the bytes the same in each run.
    for (std::size_t i = 4; i < sizeof(qk52v_dr_Data_t); ++i) {
        device.RecordBytes()[i] = static_cast<unsigned char>(random());
    }
}

TEST(DocumentRebuild, ClearsCommentsAsAnAssignmentWould) {
    TestableDevice device;
    device.CompleteRecordAt(time_from_string("2024-03-05 07:08:09"));
    device.GenJsonData();
    // jsoncpp accepts a comment only if it begins with a slash.
    const std::string comment = "// note";
    device.jsonData_["系统总告警状态"].setComment(comment, Json::commentAfterOnSameLine);
    device.jsonData_["环境温度"].setComment(comment, Json::commentBefore);
    device.jsonData_["AlertArray"]["系统总告警"].setComment(comment, Json::commentAfter);
    // The later time makes the record newer than the document while its fields stay the same. The
    // state text is therefore rebuilt to an equal value, and its comment has to go all the same.
    device.CompleteRecordAt(time_from_string("2024-03-05 07:08:10"));
    device.GenJsonData();
    EXPECT_FALSE(device.jsonData_["系统总告警状态"].hasComment(Json::commentAfterOnSameLine))
        << "an unchanged text too";
    EXPECT_EQ(device.jsonData_["系统总告警状态"].asString(), "正常");
    EXPECT_FALSE(device.jsonData_["环境温度"].hasComment(Json::commentBefore));
    EXPECT_FALSE(device.jsonData_["AlertArray"]["系统总告警"].hasComment(Json::commentAfter));
}

TEST(DocumentRebuild, AnAlertArrayThatIsNoObjectFailsAfterTheMembersBuiltBeforeIt) {
    TestableDevice device;
    device.CompleteRecordAt(time_from_string("2024-03-05 07:08:09"));
    device.GenJsonData();
    // jsoncpp throws LogicError when a text is indexed by a member name, so the build stops at the
    // first alarm it tries to store in here.
    device.jsonData_["AlertArray"] = "not an object";
    device.data_.hw_code = 42;
    // Both switches go from normal to alarm, but the build reaches A before the throw and B after
    // it. A therefore reads 告警 below while B keeps 正常 from the first build; the throw rolls
    // nothing back.
    device.data_.spd_switch_a = 1;
    device.data_.spd_switch_b = 1;
    device.CompleteRecordAt(time_from_string("2024-03-05 07:08:10"));
    EXPECT_THROW(device.GenJsonData(), Json::LogicError);
    // The numbers, the first state and its alarm text come before the first
    // "AlertArray" member in the build order; the rest is left as it was.
    EXPECT_EQ(device.jsonData_["系统硬件编码"].asDouble(), 42);
    EXPECT_EQ(device.jsonData_["A路进线防雷器开关状态"].asString(), "告警");
    EXPECT_EQ(device.jsonData_["A路进线防雷器开关告警"].asString(), "告警");
    EXPECT_EQ(device.jsonData_["B路进线防雷器开关状态"].asString(), "正常");
    EXPECT_EQ(device.jsonData_["更新时间"].asString(), "0-0-0 0:0:0");
    EXPECT_EQ(device.jsonData_["AlertArray"].asString(), "not an object");
}

TEST(ModeOneLookup, ChecksEveryMappedSignalTheDocumentHoldsAmongNamesItLacks) {
    TestableDevice device;
    host::RecordingServices services;
    services.Attach(device);
    std::mt19937 random(11);
    FillRandom(device, random);
    device.CompleteRecordAt(time_from_string("2024-03-05 07:08:09"));
    device.GenJsonData();
    device.jsonData_["外来数值"] = 5.0;
    int number = 0;
    for (const std::string& name : device.jsonData_.getMemberNames()) {
        if (device.jsonData_[name].isNumeric()) {
            // The running number gives each signal its own id, 100000001 for the first, so a check
            // made with another signal's id cannot pass unnoticed.
            device.aiSignalIdMap_[name] = {std::to_string(100000000 + ++number), "n" + name};
        }
    }
    // In byte order the empty name sorts before all others and "\xFF" after the document's names,
    // so the lookup meets missing names at both ends as well as in between.
    for (const char* absent : {"", "A", "A路进线-A相电压0", "zz", "环境温度0", "\xFF"}) {
        device.aiSignalIdMap_[absent] = {std::to_string(100000000 + ++number), "absent"};
    }
    device.jsonDataTime_ = ptime();
    {
        CoutCapture quiet;
        device.RoundDone();
    }
    // Built from the document as it stands after RoundDone, so the comparison holds even if
    // RoundDone has rebuilt it. The order is that of the signal map, which the checks must follow.
    std::vector<std::string> expected;
    for (const auto& [name, idAndName] : device.aiSignalIdMap_) {
        // After the lookup the six absent names are members too, holding null. They are skipped
        // below, so 61 mapped names lead to 55 checks.
        ASSERT_TRUE(device.jsonData_.isMember(name)) << name;
        const Json::Value& member = device.jsonData_[name];
        if (member.isNull()) continue;
        expected.push_back(generic_device::AlarmIdOfSignal(idAndName.first) + " " +
                           idAndName.second + " " + std::to_string(member.asFloat()));
    }
    std::vector<std::string> checked;
    for (const host::RecordedCall& call : services.Named("CheckThreshold")) {
        checked.push_back(call.args[0].asString() + " " + call.args[1].asString() + " " +
                          std::to_string(call.args[2].asFloat()));
    }
    EXPECT_EQ(checked, expected);
    EXPECT_EQ(checked.size(), 55u) << "54 numbers of the build and one added by others";
}

}  // namespace
