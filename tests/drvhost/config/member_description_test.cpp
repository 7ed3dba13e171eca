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

TEST(MemberDescription, FoundBesideThePlugin) {
    EXPECT_EQ(MemberDescriptionBeside("/usr/lib/x/qk52v_dr.so"),
              "/usr/lib/x/qk52v_dr.members.yaml");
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
