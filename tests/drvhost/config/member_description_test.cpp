// The member description: the shipped file describes every numeric member and
// state text once; a bad file is refused naming the file, its line and key.
#include <gtest/gtest.h>

#include <set>

#include "tests/support/e2e_support.h"
#include "tools/common/command_line.h"
#include "tools/drvhost/config/member_description.h"

namespace drvhost {
namespace {

TEST(MemberDescription, TheShippedFileDescribesEveryNumberAndStateOnce) {
    const MemberDescription members =
        LoadMemberDescription(std::string(QK_EXAMPLES_DIR) + "/qk52v_dr.members.yaml");
    std::size_t numbers = 0;
    std::size_t states = 0;
    std::set<std::string> assumed;
    for (const MemberMeaning& member : members.Members()) {
        (member.IsState() ? states : numbers) += 1;
        if (member.unitAssumed) assumed.insert(member.quantity + " " + member.unit);
        // The pages show every number with the places its member gives.
        EXPECT_EQ(member.decimals >= 0, !member.IsState()) << member.id;
    }
    EXPECT_EQ(numbers, 54u);
    EXPECT_EQ(states, 7u);
    EXPECT_EQ(assumed, (std::set<std::string>{"active power W", "reactive power var"}));
    const MemberMeaning* voltage = members.Find("B路进线-C相电压");
    ASSERT_NE(voltage, nullptr);
    EXPECT_EQ(voltage->id, "feed_b_uc");
    EXPECT_EQ(voltage->metric, "drvhost_voltage_volts");
    EXPECT_EQ(voltage->feed, "B");
    EXPECT_EQ(voltage->phase, "c");
    EXPECT_EQ(voltage->decimals, 1);
    EXPECT_EQ(members.Find("A路进线-A相电流")->decimals, 2);
    const MemberMeaning* breaker = members.Find("A路进线总开关状态");
    ASSERT_NE(breaker, nullptr);
    EXPECT_EQ(breaker->options,
              (std::vector<std::string>{"正常", "告警", "未启用", "分闸", "无效值"}));
    EXPECT_EQ(members.Find("AlertArray"), nullptr);
    std::set<std::string> alarmIds;
    for (const AlarmMeaning& alarm : members.Alarms()) {
        alarmIds.insert(alarm.id);
        EXPECT_EQ(members.Find(alarm.id), nullptr) << alarm.id;
    }
    EXPECT_EQ(alarmIds.size(), 9u);
    EXPECT_EQ(alarmIds.count("breaker_b_open"), 1u);
}

TEST(MemberDescription, TheShippedFileGivesEveryMemberTextAndAlarmAnEnglishLabel) {
    const MemberDescription members =
        LoadMemberDescription(std::string(QK_EXAMPLES_DIR) + "/qk52v_dr.members.yaml");
    const auto ascii = [](const std::string& text) {
        for (const char c : text) {
            if (static_cast<unsigned char>(c) >= 0x80) return false;
        }
        return true;
    };
    for (const MemberMeaning& member : members.Members()) {
        EXPECT_FALSE(member.label.empty()) << member.id;
        EXPECT_TRUE(ascii(member.label)) << member.id << ": " << member.label;
        EXPECT_EQ(member.labels.size(), member.options.size()) << member.id;
        for (const std::string& label : member.labels) EXPECT_TRUE(ascii(label)) << member.id;
    }
    for (const AlarmMeaning& alarm : members.Alarms()) {
        EXPECT_FALSE(alarm.label.empty()) << alarm.id;
        EXPECT_TRUE(ascii(alarm.label)) << alarm.id << ": " << alarm.label;
    }
    const MemberMeaning* breaker = members.Find("B路进线总开关状态");
    ASSERT_NE(breaker, nullptr);
    EXPECT_EQ(breaker->Label(), "Feed B main breaker state");
    EXPECT_EQ(breaker->TextLabel("分闸"), "open");
    EXPECT_EQ(breaker->TextLabel("未启用"), "not enabled");
    EXPECT_EQ(breaker->TextLabel("别的"), "别的");  // a text the device was not known to give
    EXPECT_EQ(members.Find("A路进线-合相有功功率")->Label(), "Feed A total active power");
    const AlarmMeaning* open = members.FindAlarm("A路进线总开关分闸");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->Label(), "Feed A main breaker open");
}

TEST(MemberDescription, LabelsAreOptionalAndEachTextTakesItsOwn) {
    const std::string state =
        "members:\n  - name: \"开关\"\n    id: sw\n    quantity: q\n    ha_class: enum\n"
        "    options: [\"正常\", \"分闸\"]\n";
    const struct {
        const char* what;
        std::string text;
        const char* label;      // of the member
        const char* openLabel;  // of its text "分闸"
        const char* alarmLabel;
    } kCases[] = {
        {"none given: the device's own texts", state + "alarms:\n  - name: \"告\"\n    id: al\n",
         "开关", "分闸", "告"},
        {"all given",
         state + "    label: Main switch\n    labels: {\"分闸\": open, \"正常\": normal}\n"
                 "alarms:\n  - name: \"告\"\n    id: al\n    label: \"Switch alarm (level 1)\"\n",
         "Main switch", "open", "Switch alarm (level 1)"},
        {"a label in any script, spaces kept",
         state + "    label: \" Schalter ä \"\n"
                 "alarms:\n  - name: \"告\"\n    id: al\n    label: x\n",
         " Schalter ä ", "分闸", "x"},
    };
    for (const auto& c : kCases) {
        const MemberDescription members = ReadMemberDescription(c.text, "good.yaml");
        const MemberMeaning& member = members.Members().at(0);
        EXPECT_EQ(member.Label(), c.label) << c.what;
        EXPECT_EQ(member.TextLabel("分闸"), c.openLabel) << c.what;
        ASSERT_NE(members.FindAlarm("告"), nullptr) << c.what;
        EXPECT_EQ(members.FindAlarm("告")->Label(), c.alarmLabel) << c.what;
    }
}

TEST(MemberDescription, FoundBesideThePlugin) {
    EXPECT_EQ(MemberDescriptionBeside("/usr/lib/x/qk52v_dr.so"),
              "/usr/lib/x/qk52v_dr.members.yaml");
    // With no .so to replace, the suffix is simply added.
    EXPECT_EQ(MemberDescriptionBeside("/opt/plugin"), "/opt/plugin.members.yaml");
}

TEST(MemberDescription, BadFilesAreRefusedNamingFileLineAndKey) {
    const std::string good = "  - name: \"A\"\n    id: a_b\n    quantity: q\n";
    const struct {
        const char* what;
        std::string text;
        const char* message;  // after "member description FILE, "
    } kCases[] = {
        {"not a map", "- 1\n", "line 1: the top level must be a map with the key members"},
        {"an unknown top key", "members:\n" + good + "extra: 1\n", "line 5: unknown key \"extra\""},
        {"an empty list", "members: []\n",
         "line 1: key \"members\": needs a list of at least one member"},
        {"no id", "members:\n  - name: x\n    quantity: q\n", "line 2: key \"id\" is missing"},
        {"an id that is not ASCII", "members:\n  - name: x\n    id: 电压\n    quantity: q\n",
         "line 3: key \"id\": needs lower-case letters, digits and _"},
        {"an unknown key", "members:\n" + good + "    colour: red\n",
         "line 5: unknown key \"colour\""},
        {"a bad feed", "members:\n" + good + "    feed: C\n", "line 5: key \"feed\": needs A or B"},
        {"a bad metric", "members:\n" + good + "    metric: 9volts\n",
         "line 5: key \"metric\": needs a Prometheus metric name: letters, digits, _ and :"},
        {"decimals not a number", "members:\n" + good + "    decimals: two\n",
         "line 5: key \"decimals\": needs a whole number from 0 to 6"},
        {"decimals too many", "members:\n" + good + "    decimals: 7\n",
         "line 5: key \"decimals\": needs a whole number from 0 to 6"},
        {"decimals below zero", "members:\n" + good + "    decimals: -1\n",
         "line 5: key \"decimals\": needs a whole number from 0 to 6"},
        {"decimals empty", "members:\n" + good + "    decimals: \"\"\n",
         "line 5: key \"decimals\": needs a whole number from 0 to 6"},
        {"an unknown class", "members:\n" + good + "    ha_class: colour\n",
         "line 5: key \"ha_class\": is not a device class drvhost knows"},
        {"enum without options", "members:\n" + good + "    ha_class: enum\n",
         "line 5: key \"ha_class\": enum goes with options, and options with enum"},
        {"an id twice", "members:\n" + good + "  - name: \"B\"\n    id: a_b\n    quantity: q\n",
         "line 6: key \"id\": \"a_b\" is used twice"},
        {"a name twice", "members:\n" + good + good,
         "line 5: key \"name\": \"A\" is described twice"},
        {"not YAML", "members: [\n", "line "},
        {"alarms not a list", "members:\n" + good + "alarms: 3\n",
         "line 5: key \"alarms\": needs a list"},
        {"an alarm not a map", "members:\n" + good + "alarms:\n  - x\n",
         "line 6: each alarm must be a map"},
        {"an alarm without id", "members:\n" + good + "alarms:\n  - name: x\n",
         "line 6: key \"id\" is missing"},
        {"an alarm key unknown",
         "members:\n" + good + "alarms:\n  - name: x\n    id: x\n    unit: V\n",
         "line 8: unknown key \"unit\""},
        {"an alarm id not ASCII", "members:\n" + good + "alarms:\n  - name: x\n    id: X\n",
         "line 7: key \"id\": needs lower-case letters, digits and _"},
        {"an alarm id a member has", "members:\n" + good + "alarms:\n  - name: x\n    id: a_b\n",
         "line 7: key \"id\": \"a_b\" is used twice"},
        {"an empty label", "members:\n" + good + "    label: \"\"\n",
         "line 5: key \"label\": needs a text of one line, 1 to 80 bytes"},
        {"a label of two lines", "members:\n" + good + "    label: \"a\\nb\"\n",
         "line 5: key \"label\": needs a text of one line, 1 to 80 bytes"},
        {"a label too long", "members:\n" + good + "    label: " + std::string(81, 'x') + "\n",
         "line 5: key \"label\": needs a text of one line, 1 to 80 bytes"},
        {"a label that is a list", "members:\n" + good + "    label: [a]\n",
         "line 5: key \"label\": needs a text"},
        {"a label two members use",
         "members:\n" + good +
             "    label: Volts\n  - name: \"B\"\n    id: b\n    quantity: q\n"
             "    label: Volts\n",
         "line 9: key \"label\": \"Volts\" is used twice"},
        {"labels without options", "members:\n" + good + "    labels: {x: y}\n",
         "line 5: key \"labels\": goes with options"},
        {"labels as a list",
         "members:\n" + good + "    ha_class: enum\n    options: [x, y]\n    labels: [a, b]\n",
         "line 7: key \"labels\": needs a map from each option to its label"},
        {"a label for a text not among the options",
         "members:\n" + good +
             "    ha_class: enum\n    options: [x, y]\n    labels: {x: a, z: b}\n",
         "line 7: key \"labels\": \"z\" is not one of the options"},
        {"an option without its label",
         "members:\n" + good + "    ha_class: enum\n    options: [x, y]\n    labels: {x: a}\n",
         "line 7: key \"labels\": option \"y\" has no label"},
        {"one label for two options",
         "members:\n" + good +
             "    ha_class: enum\n    options: [x, y]\n    labels: {x: a, y: a}\n",
         "line 7: key \"labels\": \"a\" labels two options"},
        {"an empty text label",
         "members:\n" + good +
             "    ha_class: enum\n    options: [x, y]\n    labels: {x: a, y: \"\"}\n",
         "line 7: key \"labels\": \"y\" needs a text of one line, 1 to 80 bytes"},
        {"an alarm label bad",
         "members:\n" + good + "alarms:\n  - name: x\n    id: x\n    label: \"\"\n",
         "line 8: key \"label\": needs a text of one line, 1 to 80 bytes"},
        {"an alarm label twice",
         "members:\n" + good +
             "alarms:\n  - name: x\n    id: x1\n    label: L\n  - name: y\n    id: x2\n    label: "
             "L\n",
         "line 11: key \"label\": alarm \"L\" is used twice"},
        {"an alarm twice",
         "members:\n" + good + "alarms:\n  - name: x\n    id: x1\n  - name: x\n    id: x2\n",
         "line 8: key \"name\": alarm \"x\" is described twice"},
    };
    e2e::TempDir dir;
    for (const auto& c : kCases) {
        const std::string path = dir / "bad.members.yaml";
        e2e::WriteText(path, c.text);
        try {
            LoadMemberDescription(path);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const tools::UsageError& error) {
            const std::string expected = "member description " + path + ", " + c.message;
            EXPECT_EQ(std::string(error.what()).substr(0, expected.size()), expected) << c.what;
        }
    }
    EXPECT_THROW(LoadMemberDescription(dir.Path()), tools::UsageError);  // a directory
}

}  // namespace
}  // namespace drvhost
