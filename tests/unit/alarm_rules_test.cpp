/*
 * Checks the nine fixed alarm rules by writing alarm words straight into the device's data and
 * running the rules without a register cycle. ConfigureAll gives the alarm names their ids;
 * without an id a rule makes no host call, so tests of the states call it first. Run then starts
 * from a clean recorder and sequence number and returns the recorded CheckThresholdBool calls,
 * which States reduces to one flag per name. The last test goes through RoundDone instead, to see
 * that a completion restarts the numbering itself.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device_fixture.h"

namespace {

// The fixed alarm names in rule order.
const std::vector<std::string> kAlarmNames = {
    "A路进线防雷器开关告警", "B路进线防雷器开关告警", "系统总告警",
    "A路进线总开关告警",     "A路进线总开关分闸",     "A路进线防雷器告警",
    "B路进线总开关告警",     "B路进线总开关分闸",     "B路进线防雷器告警",
};

class AlarmRules : public DeviceTest {
protected:
    void ConfigureAll() {
        // The last digit of an id tells its rule: index 2, "系统总告警", gets "900000003".
        for (std::size_t i = 0; i < kAlarmNames.size(); ++i) {
            device.alarmSignalIdMap_[kAlarmNames[i]] = "90000000" + std::to_string(i + 1);
        }
    }
    // Runs the rules as a completion does: numbering from 1.
    std::vector<host::RecordedCall> Run() {
        // Tests call this repeatedly on one device; calls left from an earlier run would be
        // counted again.
        services.Clear();
        device.alarmSeq_ = 1;
        device.RunCheckThreshold();
        return services.Named("CheckThresholdBool");
    }
    // The reported state of each rule, by alarm name.
    std::map<std::string, bool> States() {
        std::map<std::string, bool> states;
        // Argument 3 is the name and argument 5 the state. A rule that made no call has no entry,
        // so at() on its name throws instead of passing as inactive.
        for (const auto& call : Run()) states[call.args[3].asString()] = call.args[5].asBool();
        return states;
    }
};

// A breaker word and the states of its alarm and open rules.
struct BreakerCase {
    std::uint16_t word;
    bool alarm;
    bool open;
};

}  // namespace

TEST_F(AlarmRules, AllNineAreReportedInRuleOrderWithSequenceNumbersOneToNine) {
    ConfigureAll();
    device.data_.sys_alarm = 1;
    const auto calls = Run();
    ASSERT_EQ(calls.size(), 9u);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const std::string id = "90000000" + std::to_string(i + 1);
        Json::Value expected(Json::arrayValue);
        // A call carries 2, the id twice, the name twice, the state and the number. With sys_alarm
        // at 1, only the third rule, index 2, is active.
        for (const Json::Value& arg : {Json::Value(2), Json::Value(id), Json::Value(id),
                                       Json::Value(kAlarmNames[i]), Json::Value(kAlarmNames[i]),
                                       Json::Value(i == 2), Json::Value(static_cast<int>(i + 1))}) {
            expected.append(arg);
        }
        EXPECT_EQ(calls[i].args, expected) << i;
    }
    EXPECT_EQ(device.alarmSeq_, 10);
    EXPECT_EQ(Run().size(), 9u) << "every cycle, active or not";
}

TEST_F(AlarmRules, OnlyConfiguredNamesAreReportedNumberedAmongThemselves) {
    // The rules run in their own order, not the map's: "A" belongs to the third rule and gets
    // number 1, "B" to the ninth and gets 2. An empty id counts as not configured and uses up no
    // number.
    device.alarmSignalIdMap_ = {{"系统总告警", "A"},
                                {"B路进线防雷器告警", "B"},
                                {"A路进线总开关告警", ""},
                                {"unknown alarm", "C"}};
    const auto calls = Run();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args[1].asString(), "A");
    EXPECT_EQ(calls[0].args[6].asInt(), 1);
    EXPECT_EQ(calls[1].args[1].asString(), "B");
    EXPECT_EQ(calls[1].args[6].asInt(), 2);
    EXPECT_EQ(device.alarmSignalIdMap_.size(), 4u) << "lookups add nothing";
}

TEST_F(AlarmRules, EmptyMapReportsNothingAndLeavesTheSequenceAtOne) {
    EXPECT_TRUE(Run().empty());
    EXPECT_EQ(device.alarmSeq_, 1);
}

TEST_F(AlarmRules, OnlyModeOneRunsTheRules) {
    ConfigureAll();
    device.data_.breaker_a = 1;
    // Mode 1 reports inactive rules too, so an empty result here means that the rules did not run,
    // not that no alarm was active.
    for (int mode : {5, 3, 0, 2}) {
        device.b_mode_ = mode;
        EXPECT_TRUE(Run().empty()) << mode;
        EXPECT_EQ(device.alarmSeq_, 1);
    }
}

TEST_F(AlarmRules, BreakerWordsCarryAnAlarmAtOneAndAnOpenStateAtThree) {
    ConfigureAll();
    // The words are compared as whole values, not bit by bit: 3 has the lowest bit set and still
    // raises no alarm, and 0xFFFF sets neither state.
    const BreakerCase cases[] = {{0, false, false}, {1, true, false},  {2, false, false},
                                 {3, false, true},  {4, false, false}, {0xFFFF, false, false}};
    for (const BreakerCase& c : cases) {
        device.data_.breaker_a = c.word;
        device.data_.breaker_b = c.word;
        auto states = States();
        EXPECT_EQ(states.at("A路进线总开关告警"), c.alarm) << c.word;
        EXPECT_EQ(states.at("A路进线总开关分闸"), c.open) << c.word;
        EXPECT_EQ(states.at("B路进线总开关告警"), c.alarm) << c.word;
        EXPECT_EQ(states.at("B路进线总开关分闸"), c.open) << c.word;
    }
}

TEST_F(AlarmRules, EachRuleReadsItsOwnWordAndIsActiveOnlyAtOne) {
    ConfigureAll();
    std::uint16_t qk52v_dr_Data_t::*const words[] = {
        &qk52v_dr_Data_t::spd_switch_a, &qk52v_dr_Data_t::spd_switch_b, &qk52v_dr_Data_t::sys_alarm,
        &qk52v_dr_Data_t::spd_a, &qk52v_dr_Data_t::spd_b};
    const char* const names[] = {"A路进线防雷器开关告警", "B路进线防雷器开关告警", "系统总告警",
                                 "A路进线防雷器告警", "B路进线防雷器告警"};
    for (std::size_t i = 0; i < std::size(words); ++i) {
        // Ending on 0 puts the word back before the next one is tried. The inner loop looks at all
        // nine names, so a rule reading another rule's word fails here as well.
        for (std::uint16_t value : {1, 2, 0}) {
            device.data_.*words[i] = value;
            for (const auto& [name, active] : States()) {
                EXPECT_EQ(active, name == names[i] && value == 1) << name << " with word " << value;
            }
        }
    }
}

TEST_F(AlarmRules, CompletionNumbersEveryCycleFromOne) {
    ConfigureAll();
    for (int cycle = 0; cycle < 2; ++cycle) {
        services.Clear();
        CoutCapture quiet;
        // Nothing here sets alarmSeq_. If the completion did not restart it, the second cycle
        // would be numbered 10 to 18.
        device.RoundDone();
        const auto calls = services.Named("CheckThresholdBool");
        ASSERT_EQ(calls.size(), 9u);
        EXPECT_EQ(calls.front().args[6].asInt(), 1);
        EXPECT_EQ(calls.back().args[6].asInt(), 9);
    }
}
