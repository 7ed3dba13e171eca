// The points payloads as a subscriber reads them: compact UTF-8 JSON with
// the device, seq, time in epoch milliseconds and the local time with its
// offset, the members by their ids; and the last picture as sent.
#include <json/reader.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include <gtest/gtest.h>

#include "tools/drvhost/config/member_description.h"
#include "tools/drvhost/publish/deadband_filter.h"
#include "tools/drvhost/publish/points_payload.h"

namespace drvhost {
namespace points_payload_test {

const char kDescription[] = R"(members:
  - {name: "A路进线-A相电压", id: feed_a_ua, quantity: voltage, unit: V}
  - {name: "A路进线-A相有功功率", id: feed_a_pa, quantity: power, unit: W}
  - {name: "A路进线总开关状态", id: breaker_a, quantity: state, ha_class: enum,
     options: ["正常", "分闸"]}
alarms:
  - {name: "A路进线总开关分闸", id: breaker_a_open}
)";

constexpr std::int64_t kSeconds = 1798923020;  // 2027-01-02T20:50:20Z

Json::Value Document(double volts, double watts, const char* breaker, bool open) {
    Json::Value document(Json::objectValue);
    document["A路进线-A相电压"] = volts;
    document["A路进线-A相有功功率"] = watts;
    document["A路进线总开关状态"] = breaker;
    document["AlertArray"]["A路进线总开关分闸"] = open;
    return document;
}

Json::Value Parse(const std::string& text) {
    Json::Value value;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, value)) << text;
    return value;
}

TEST(PointsPayload, FirstMessageIsWholeCompactUtf8ByIds) {
    const MemberDescription members = ReadMemberDescription(kDescription, "t.yaml");
    DeadbandFilter filter(members, 1, 60);
    const DevicePoints points = BuildPoints(
        std::make_shared<const Json::Value>(Document(230.0099999999999, 2704, "正常", false)),
        members, 17, 42, kSeconds);
    const std::string text = PointsPayload(points, filter.Pick(points));
    // Seven digits of a reading, whole numbers without a fraction, the
    // texts as UTF-8, no spaces or line breaks.
    EXPECT_NE(text.find("\"feed_a_ua\":230.01}"), std::string::npos) << text;
    EXPECT_NE(text.find("\"feed_a_pa\":2704,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"breaker_a\":\"正常\""), std::string::npos) << text;
    EXPECT_EQ(text.find("\\u"), std::string::npos) << text;
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos) << text;
    const Json::Value payload = Parse(text);
    EXPECT_EQ(payload["dataId"].asUInt(), 17u);
    EXPECT_EQ(payload["seq"].asUInt64(), 42u);
    EXPECT_EQ(payload["time"].asInt64(), kSeconds * 1000);
    EXPECT_EQ(payload["members"].size(), 3u);
    EXPECT_EQ(payload["alarms"]["breaker_a_open"], false);
    EXPECT_EQ(payload.size(), 6u) << text;
}

// A message says which site and device it is from; a device without a name
// goes by its data id alone.
TEST(PointsPayload, CarriesTheSiteAndTheDevicesName) {
    const MemberDescription members = ReadMemberDescription(kDescription, "t.yaml");
    DeadbandFilter filter(members, 1, 60);
    const DevicePoints points =
        BuildPoints(std::make_shared<const Json::Value>(Document(230.01, 2704, "正常", false)),
                    members, 17, 42, kSeconds);
    const PointsPick pick = filter.Pick(points);
    const Json::Value named = Parse(PointsPayload(points, pick, {"north", "bay1-pdu"}));
    EXPECT_EQ(named["site"], "north");
    EXPECT_EQ(named["dataId"], 17);
    EXPECT_EQ(named["name"], "bay1-pdu");
    EXPECT_EQ(named["seq"], 42);
    const Json::Value last = Parse(LastPayload(points, filter, {"north", ""}));
    EXPECT_EQ(last["site"], "north");
    EXPECT_FALSE(last.isMember("name"));
    EXPECT_FALSE(Parse(PointsPayload(points, pick)).isMember("site"));
}

TEST(PointsPayload, LocalTimeCarriesItsOffsetToUtc) {
    // Whatever the zone of the run, the local time less its offset is the
    // UTC time, at seconds either side of a year's turn.
    for (const std::int64_t seconds : {kSeconds, std::int64_t{1798761599}, std::int64_t{0}}) {
        const std::string local = LocalTimeText(seconds);
        ASSERT_EQ(local.size(), 25u) << local;
        std::tm parts{};
        int offsetHours = 0;
        int offsetMinutes = 0;
        char sign = 0;
        ASSERT_EQ(std::sscanf(local.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%2d:%2d", &parts.tm_year,
                              &parts.tm_mon, &parts.tm_mday, &parts.tm_hour, &parts.tm_min,
                              &parts.tm_sec, &sign, &offsetHours, &offsetMinutes),
                  9)
            << local;
        ASSERT_TRUE(sign == '+' || sign == '-') << local;
        parts.tm_year -= 1900;
        parts.tm_mon -= 1;
        const std::int64_t asUtc = timegm(&parts);
        const std::int64_t magnitude =
            std::int64_t{offsetHours} * 3600 + std::int64_t{offsetMinutes} * 60;
        const std::int64_t offset = sign == '-' ? -magnitude : magnitude;
        EXPECT_EQ(asUtc - offset, seconds) << local;
    }
}

TEST(PointsPayload, LaterMessagesHoldOnlyWhatChangedAndTheLastPictureAllAsSent) {
    const MemberDescription members = ReadMemberDescription(kDescription, "t.yaml");
    DeadbandFilter filter(members, 1, 60);
    auto at = [&](double volts, double watts, const char* breaker, bool open, std::uint64_t seq) {
        return BuildPoints(
            std::make_shared<const Json::Value>(Document(volts, watts, breaker, open)), members, 17,
            seq, kSeconds + static_cast<std::int64_t>(seq));
    };
    filter.Pick(at(230, 2704, "正常", false, 1));
    // Only the alarm: no members object at all.
    const DevicePoints alarmOnly = at(230.5, 2704, "正常", true, 2);
    const Json::Value second = Parse(PointsPayload(alarmOnly, filter.Pick(alarmOnly)));
    EXPECT_FALSE(second.isMember("members"));
    EXPECT_EQ(second["alarms"]["breaker_a_open"], true);
    // The power past its band and the breaker's text; the voltage held.
    const DevicePoints third = at(231, 2800, "分闸", true, 3);
    const Json::Value payload = Parse(PointsPayload(third, filter.Pick(third)));
    EXPECT_FALSE(payload.isMember("alarms"));
    EXPECT_EQ(payload["members"].getMemberNames(),
              (std::vector<std::string>{"breaker_a", "feed_a_pa"}));
    // The last picture: every member at the value last sent, at the newest
    // cycle's seq and time.
    const Json::Value last = Parse(LastPayload(third, filter));
    EXPECT_EQ(last["seq"].asUInt64(), 3u);
    EXPECT_EQ(last["time"].asInt64(), (kSeconds + 3) * 1000);
    EXPECT_EQ(last["local"].asString(), LocalTimeText(kSeconds + 3));
    EXPECT_EQ(last["members"]["feed_a_ua"].asDouble(), 230);  // as sent, not 231
    EXPECT_EQ(last["members"]["feed_a_pa"].asDouble(), 2800);
    EXPECT_EQ(last["members"]["breaker_a"].asString(), "分闸");
    EXPECT_EQ(last["alarms"]["breaker_a_open"], true);
}

TEST(PointsPayload, NumbersAreWrittenAsTheFilterComparesThem) {
    EXPECT_EQ(AsWritten(230.00999999999999), 230.01);
    EXPECT_EQ(AsWritten(51.299999237060547), 51.3);
    EXPECT_EQ(AsWritten(-0.94999999999999996), -0.95);
    EXPECT_EQ(AsWritten(123456789), 123456800);
}

}  // namespace points_payload_test
}  // namespace drvhost
