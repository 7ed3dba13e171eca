// The document is rebuilt by walking its members in the byte order of their
// names, instead of one lookup per member. These tests hold the walk to what
// plain lookups give: the same document, whatever else it holds.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "device_fixture.h"
#include "generic_device/member_walk.h"
#include "generic_device/name_order.h"

namespace {

using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_from_string;

// Names that differ in their first byte, in a later byte, by a prefix, and
// in bytes above 0x7F, which must count as unsigned.
constexpr std::array<const char*, 9> kNames = {"b",  "A路进线-A相电压", "AlertArray",       "", "A",
                                               "AB", "\xE6\x9B\xB4",    "A路进线-A相电压0", "a"};

TEST(NameOrder, SortsTheNamesAsStdStringDoes) {
    constexpr auto order = generic_device::NameOrder(kNames);
    std::vector<std::string> walked;
    for (const std::size_t i : order) walked.emplace_back(kNames[i]);
    std::vector<std::string> sorted(kNames.begin(), kNames.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(walked, sorted);
}

Json::Value ObjectWith(const std::vector<std::string>& names) {
    Json::Value object(Json::objectValue);
    int n = 0;
    for (const std::string& name : names) object[name] = ++n;
    return object;
}

TEST(MemberWalk, AnswersAsTheLibraryLookupsForNamesInAnyOrder) {
    const std::vector<std::string> present = {"", "A", "AB", "AlertArray", "a", "\xE6\x9B\xB4"};
    // In order with gaps, a repeat, then going back, then past the end.
    const std::vector<std::string> asked = {"",  "A0", "AB", "AB",           "A",   "AlertArray",
                                            "a", "Z",  "",   "\xE6\x9B\xB4", "\xFF"};
    Json::Value walked = ObjectWith(present);
    Json::Value looked = ObjectWith(present);
    generic_device::MemberWalk finder(walked);
    for (const std::string& name : asked) {
        const Json::Value* found = finder.Find(name);
        const Json::Value* expected = looked.find(name.data(), name.data() + name.size());
        ASSERT_EQ(found == nullptr, expected == nullptr) << name;
        if (found != nullptr) {
            EXPECT_EQ(*found, *expected) << name;
        }
    }
    EXPECT_EQ(walked, looked) << "finding adds nothing";

    generic_device::MemberWalk demander(walked);
    for (const std::string& name : asked) {
        Json::Value& member = demander.Demand(name);
        EXPECT_EQ(&member, &walked[name]) << name;
        EXPECT_EQ(member, looked[name]) << name;
    }
    EXPECT_EQ(walked, looked) << "absent names are added as null, as operator[] adds them";
}

TEST(MemberWalk, FindsLongNamesThatDifferInAnyOneByte) {
    const std::string base = "0123456789abcdefghij";
    std::vector<std::string> names;
    for (std::size_t length = 1; length <= base.size(); ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            std::string name = base.substr(0, length);
            name[at] = '~';
            names.push_back(name);
        }
    }
    std::vector<std::string> present;
    for (std::size_t i = 0; i < names.size(); i += 2) present.push_back(names[i]);
    Json::Value object = ObjectWith(present);
    std::sort(names.begin(), names.end());
    generic_device::MemberWalk walk(object);
    for (const std::string& name : names) {
        const Json::Value* found = walk.Find(name);
        EXPECT_EQ(found, object.find(name.data(), name.data() + name.size())) << name;
    }
}

TEST(MemberWalk, LeavesValuesThatAreNotObjectsToTheLibrary) {
    Json::Value null;
    generic_device::MemberWalk fromNull(null);
    fromNull.Demand("b") = 1;
    fromNull.Demand("a") = 2;
    EXPECT_EQ(null.size(), 2u);

    Json::Value number(7);
    generic_device::MemberWalk fromNumber(number);
    EXPECT_THROW(fromNumber.Demand("a"), Json::LogicError);
    EXPECT_EQ(number, Json::Value(7));
}

// A record of random bytes, every field included.
void FillRandom(TestableDevice& device, std::mt19937& random) {
    for (std::size_t i = 4; i < sizeof(qk52v_dr_Data_t); ++i) {
        device.RecordBytes()[i] = static_cast<unsigned char>(random());
    }
}

Json::Value FreshBuild(const TestableDevice& built, ptime time) {
    TestableDevice fresh;
    std::memcpy(fresh.RecordBytes(), built.RecordBytes(), sizeof(qk52v_dr_Data_t));
    fresh.SetDataTime(time);
    fresh.GenJsonData();
    return fresh.jsonData_;
}

TEST(DocumentRebuild, EqualsAFreshBuildWhateverElseTheDocumentHolds) {
    std::mt19937 random(7);
    TestableDevice device;
    ptime time = time_from_string("2024-03-05 07:08:09");
    // Names that fall before, between and after the build's own members.
    const char* const foreign[] = {"",          "A",    "AlertArrax", "A路进线-A相电压0", "B", "zz",
                                   "更新时间A", "系统", "\xFF"};
    for (int build = 0; build < 40; ++build) {
        FillRandom(device, random);
        if (build % 5 == 1) device.RecordBytes()[200] = device.RecordBytes()[201] = 0;
        time += seconds(1);
        device.SetDataTime(time);
        device.GenJsonData();
        const Json::Value fresh = FreshBuild(device, time);
        for (const std::string& name : fresh.getMemberNames()) {
            if (name == "AlertArray") continue;
            EXPECT_EQ(device.jsonData_[name], fresh[name]) << "build " << build << ": " << name;
        }
        for (const std::string& name : fresh["AlertArray"].getMemberNames()) {
            EXPECT_EQ(device.jsonData_["AlertArray"][name], fresh["AlertArray"][name])
                << "build " << build << ": AlertArray " << name;
        }
        for (const char* name : foreign) {
            if (build == 0) device.jsonData_[name] = name;
            EXPECT_EQ(device.jsonData_[name], Json::Value(name)) << "kept: " << name;
        }
        EXPECT_EQ(device.jsonData_.size(), fresh.size() + std::size(foreign));
        // Members of another type before the next build, which it replaces.
        device.jsonData_["A路进线-A相电压"] = "text";
        device.jsonData_["A路进线防雷器开关状态"] = 1.5;
        device.jsonData_["AlertArray"]["系统总告警"] = "text";
        device.jsonData_["AlertArray"]["外来告警"] = true;
    }
    EXPECT_TRUE(device.jsonData_["AlertArray"]["外来告警"].asBool());
}

TEST(DocumentRebuild, ClearsCommentsAsAnAssignmentWould) {
    TestableDevice device;
    device.SetDataTime(time_from_string("2024-03-05 07:08:09"));
    device.GenJsonData();
    const std::string comment = "// note";
    device.jsonData_["系统总告警状态"].setComment(comment, Json::commentAfterOnSameLine);
    device.jsonData_["环境温度"].setComment(comment, Json::commentBefore);
    device.jsonData_["AlertArray"]["系统总告警"].setComment(comment, Json::commentAfter);
    device.SetDataTime(time_from_string("2024-03-05 07:08:10"));
    device.GenJsonData();
    EXPECT_FALSE(device.jsonData_["系统总告警状态"].hasComment(Json::commentAfterOnSameLine))
        << "an unchanged text too";
    EXPECT_EQ(device.jsonData_["系统总告警状态"].asString(), "正常");
    EXPECT_FALSE(device.jsonData_["环境温度"].hasComment(Json::commentBefore));
    EXPECT_FALSE(device.jsonData_["AlertArray"]["系统总告警"].hasComment(Json::commentAfter));
}

TEST(DocumentRebuild, AnAlertArrayThatIsNoObjectFailsAfterTheMembersBuiltBeforeIt) {
    TestableDevice device;
    device.SetDataTime(time_from_string("2024-03-05 07:08:09"));
    device.GenJsonData();
    device.jsonData_["AlertArray"] = "not an object";
    device.data_.hw_code = 42;
    device.data_.spd_switch_a = 1;
    device.data_.spd_switch_b = 1;
    device.SetDataTime(time_from_string("2024-03-05 07:08:10"));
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

}  // namespace

namespace {

TEST(ModeOneWalk, ChecksEveryMappedSignalTheDocumentHoldsAmongNamesItLacks) {
    TestableDevice device;
    host::RecordingServices services;
    services.Attach(device);
    std::mt19937 random(11);
    FillRandom(device, random);
    device.SetDataTime(time_from_string("2024-03-05 07:08:09"));
    device.GenJsonData();
    device.jsonData_["外来数值"] = 5.0;
    int number = 0;
    for (const std::string& name : device.jsonData_.getMemberNames()) {
        if (device.jsonData_[name].isNumeric()) {
            device.aiSignalIdMap_[name] = {std::to_string(100000000 + ++number), "n" + name};
        }
    }
    for (const char* absent : {"", "A", "A路进线-A相电压0", "zz", "环境温度0", "\xFF"}) {
        device.aiSignalIdMap_[absent] = {std::to_string(100000000 + ++number), "absent"};
    }
    device.jsonDataTime_ = ptime();
    {
        CoutCapture quiet;
        device.RoundDone();
    }
    std::vector<std::string> expected;
    for (const auto& [name, idAndName] : device.aiSignalIdMap_) {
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
