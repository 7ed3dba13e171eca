// A cycle's points: what the member description says of each member, a
// state text's place among its options, and the document's own names where
// nothing is described.
#include <gtest/gtest.h>

#include <json/reader.h>

#include <map>
#include <memory>
#include <utility>

#include "tools/drvhost/points/device_points.h"

namespace drvhost {
namespace {

// Checks how BuildPoints turns one parsed document and a member description into a flat list of
// points and a separate list of alarms. The two texts below serve the plain cases, while the test
// of labels brings its own pair. Each test parses its document, builds the points from it and
// mostly looks them up by id, so one wrong or absent member is reported under its own name. What
// the description leaves out must fall back to the document's own names and texts.
const char kDocument[] = R"({
    "A-voltage": 230.5,
    "A-state": "open",
    "count": 7,
    "undescribed": -3,
    "strange": "gone",
    "flag": true,
    "list": [1, 2],
    "AlertArray": {"overvoltage": true, "smoke": false, "odd": 1}
})";

// Gaps are left here on purpose: "undescribed" and "smoke" have no entry, and the options of
// "strange" do not hold the "gone" that the document gives it. The first test needs them to reach
// the fallbacks.
const char kMembers[] = R"(members:
  - name: "A-voltage"
    id: feed_a_ua
    quantity: phase voltage
    unit: "V"
    feed: A
    phase: a
  - name: "A-state"
    id: breaker_a
    quantity: breaker state
    feed: A
    ha_class: enum
    options: ["closed", "alarm", "open"]
  - name: "strange"
    id: strange_state
    quantity: a state
    ha_class: enum
    options: ["here"]
  - name: "count"
    id: count
    quantity: a count
alarms:
  - name: "overvoltage"
    id: overvoltage
)";

// A text that does not parse marks the test as failed but does not stop it, so the caller still
// gets a document, perhaps an empty one. The false tells the reader not to collect comments.
std::shared_ptr<const Json::Value> Parsed(const char* text) {
    auto document = std::make_shared<Json::Value>();
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, *document, false));
    return document;
}

TEST(DevicePoints, DescribedMembersTakeTheirMeaningAndStatesTheirIndex) {
    const MemberDescription members = ReadMemberDescription(kMembers, "members.yaml");
    // The last three arguments are the data id, the cycle's number and its time in UTC seconds;
    // they come back unchanged in the fields checked next.
    const DevicePoints built = BuildPoints(Parsed(kDocument), members, 9, 41, 1700000000);
    EXPECT_EQ(built.dataId, 9u);
    EXPECT_EQ(built.seq, 41u);
    EXPECT_EQ(built.utcSeconds, 1700000000);
    ASSERT_NE(built.document, nullptr);
    EXPECT_EQ((*built.document)["count"].asInt(), 7);

    // A point holds either a number or a text: the other one stays at 0 or empty. A state of -1
    // means that there is no index.
    struct Case {
        const char* id;
        const char* name;
        bool numeric;
        double number;
        const char* text;
        int state;
        const char* unit;
        const char* feed;
        const char* phase;
    };
    // Indexes count from zero in the order of the description: "open" is third in closed, alarm,
    // open, which gives state 2.
    const Case cases[] = {
        {"feed_a_ua", "A-voltage", true, 230.5, "", -1, "V", "A", "a"},
        {"breaker_a", "A-state", false, 0, "open", 2, "", "A", ""},
        {"count", "count", true, 7, "", -1, "", "", ""},
        // Not in the description: keyed by its name, with nothing more.
        {"undescribed", "undescribed", true, -3, "", -1, "", "", ""},
        // A text that is none of its member's options has no index.
        {"strange_state", "strange", false, 0, "gone", -1, "", "", ""},
    };
    // The document has eight members, but the boolean, the list and the alarm object give no
    // points, which leaves five. Together with the lookups by distinct ids this shows that nothing
    // extra was built.
    ASSERT_EQ(built.points.size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const Point* point = built.Find(c.id);
        ASSERT_NE(point, nullptr);
        EXPECT_EQ(point->name, c.name);
        EXPECT_EQ(point->numeric, c.numeric);
        EXPECT_DOUBLE_EQ(point->number, c.number);
        EXPECT_EQ(point->text, c.text);
        EXPECT_EQ(point->state, c.state);
        EXPECT_EQ(point->unit, c.unit);
        EXPECT_EQ(point->feed, c.feed);
        EXPECT_EQ(point->phase, c.phase);
    }
    // Booleans and arrays outside the alarm object are no points.
    EXPECT_EQ(built.Find("flag"), nullptr);
    EXPECT_EQ(built.Find("list"), nullptr);

    ASSERT_EQ(built.alarms.size(), 2u);  // the number among them is no alarm
    // JsonCpp keeps an object's members sorted by key, so "odd" would stand before "overvoltage"
    // if it were taken. The fixed indexes here rely on that order.
    EXPECT_EQ(built.alarms[0].name, "overvoltage");
    EXPECT_EQ(built.alarms[0].id, "overvoltage");
    EXPECT_TRUE(built.alarms[0].active);
    // With no entry in the description, the alarm's own name serves as its id.
    EXPECT_EQ(built.alarms[1].id, "smoke");
    EXPECT_FALSE(built.alarms[1].active);
}

TEST(DevicePoints, WithoutADescriptionPointsAreKeyedByTheDocumentsNames) {
    const DevicePoints built = BuildPoints(Parsed(kDocument), MemberDescription(), 1, 1, 0);
    std::vector<std::string> ids;
    for (const Point& point : built.points) {
        EXPECT_EQ(point.id, point.name);
        EXPECT_TRUE(point.unit.empty());
        // Even "open" has no index here, because the options that would give it one come from the
        // description.
        EXPECT_EQ(point.state, -1);
        ids.push_back(point.id);
    }
    // The order is that of JsonCpp's sorted keys and not of the text, where "A-voltage" comes
    // before "A-state".
    EXPECT_EQ(
        ids, (std::vector<std::string>{"A-state", "A-voltage", "count", "strange", "undescribed"}));
    EXPECT_EQ(built.Find("A-state")->text, "open");
}

TEST(DevicePoints, CarryTheDevicesOwnTextsBesideTheirEnglishLabels) {
    const MemberDescription members = ReadMemberDescription(R"(members:
  - name: "A路进线总开关状态"
    id: breaker_a
    label: Feed A main breaker state
    quantity: main breaker state
    ha_class: enum
    options: ["正常", "分闸"]
    labels: {"正常": normal, "分闸": open}
  - name: "B路进线总开关状态"
    id: breaker_b
    quantity: main breaker state
    ha_class: enum
    options: ["正常", "分闸"]
  - name: "A路进线-A相电压"
    id: feed_a_ua
    label: Feed A phase a voltage
    quantity: phase voltage
alarms:
  - name: "A路进线总开关分闸"
    id: breaker_a_open
    label: Feed A main breaker open
  - name: "B路进线总开关分闸"
    id: breaker_b_open
)",
                                                            "members.yaml");
    const DevicePoints built = BuildPoints(Parsed(R"({
        "A路进线总开关状态": "分闸", "B路进线总开关状态": "分闸", "A路进线-A相电压": 231.0,
        "C": "无效值",
        "AlertArray": {"A路进线总开关分闸": true, "B路进线总开关分闸": true, "其他": false}
    })"),
                                           members, 1, 1, 0);
    // textLabel is the state's text as the description translates it. A numeric point such as
    // feed_a_ua leaves both texts empty, and "C", which is not described at all, repeats its own
    // text.
    const struct {
        const char* id;
        const char* name;
        const char* label;
        const char* text;
        const char* textLabel;
    } kCases[] = {
        {"breaker_a", "A路进线总开关状态", "Feed A main breaker state", "分闸", "open"},
        // Labels left out: the device's own texts stand in for them.
        {"breaker_b", "B路进线总开关状态", "B路进线总开关状态", "分闸", "分闸"},
        {"feed_a_ua", "A路进线-A相电压", "Feed A phase a voltage", "", ""},
        {"C", "C", "C", "无效值", "无效值"},
    };
    ASSERT_EQ(built.points.size(), std::size(kCases));
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.id);
        const Point* point = built.Find(c.id);
        ASSERT_NE(point, nullptr);
        EXPECT_EQ(point->name, c.name);
        EXPECT_EQ(point->label, c.label);
        EXPECT_EQ(point->text, c.text);
        EXPECT_EQ(point->textLabel, c.textLabel);
    }
    ASSERT_EQ(built.alarms.size(), 3u);
    // Keyed by id so that the checks do not depend on how the Chinese names sort. An id that is
    // missing would give a pair of empty strings and fail the comparison.
    std::map<std::string, std::pair<std::string, std::string>> alarms;
    for (const AlarmPoint& alarm : built.alarms) alarms[alarm.id] = {alarm.name, alarm.label};
    EXPECT_EQ(alarms["breaker_a_open"], std::make_pair(std::string("A路进线总开关分闸"),
                                                       std::string("Feed A main breaker open")));
    EXPECT_EQ(alarms["breaker_b_open"],
              std::make_pair(std::string("B路进线总开关分闸"), std::string("B路进线总开关分闸")));
    EXPECT_EQ(alarms["其他"], std::make_pair(std::string("其他"), std::string("其他")));
}

TEST(DevicePoints, NoDocumentOrNoObjectGivesNoPoints) {
    const MemberDescription members = ReadMemberDescription(kMembers, "members.yaml");
    // Three ways to have nothing to read: no document at all, a document that is an array, and a
    // JSON null. The elements must share one type for the list to be deduced, hence the const in
    // the last one.
    for (const auto& document : {std::shared_ptr<const Json::Value>(), Parsed("[1, 2]"),
                                 std::make_shared<const Json::Value>()}) {
        const DevicePoints built = BuildPoints(document, members, 3, 5, 10);
        EXPECT_TRUE(built.points.empty());
        EXPECT_TRUE(built.alarms.empty());
        // The cycle still keeps its number when it has no points.
        EXPECT_EQ(built.seq, 5u);
    }
}

}  // namespace
}  // namespace drvhost
