// The points by exception: which members a cycle's message takes (first
// whole, past a band, a changed text or alarm, a heartbeat), the bands the
// member description gives, and a series rebuilt from the messages, which
// stays within each member's band and heartbeat of the truth.
#include <json/reader.h>

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/common/command_line.h"
#include "tools/drvhost/config/member_description.h"
#include "tools/drvhost/publish/deadband_filter.h"
#include "tools/drvhost/publish/points_payload.h"

namespace drvhost {
namespace deadband_test {

// A voltage on the default band, a current with a band of its own in
// amperes, a power factor with its own share, a state text and an alarm.
const char kDescription[] = R"(members:
  - {name: "电压", id: ua, quantity: voltage, unit: V}
  - {name: "电流", id: ia, quantity: current, unit: A, deadband: 0.5}
  - {name: "功率因数", id: pf, quantity: power factor, deadbandPercent: 10}
  - {name: "状态", id: st, quantity: state, ha_class: enum, options: ["正常", "告警"]}
alarms:
  - {name: "告警", id: al}
)";

constexpr double kDefaultPercent = 1;
constexpr std::int64_t kHeartbeat = 60;

MemberDescription Described() {
    return ReadMemberDescription(kDescription, "test.yaml");
}

// The cycle's document: the members as given, the alarm, and the document's
// own time text, which a description leaves out of the points.
Json::Value Document(double ua, double ia, double pf, const std::string& st, bool al) {
    Json::Value document(Json::objectValue);
    document["电压"] = ua;
    document["电流"] = ia;
    document["功率因数"] = pf;
    document["状态"] = st;
    document["更新时间"] = "2027-1-2 20:44:52";
    document["AlertArray"]["告警"] = al;
    return document;
}

DevicePoints PointsAt(const Json::Value& document, const MemberDescription& members,
                      std::int64_t seconds, std::uint64_t seq = 1) {
    return BuildPoints(std::make_shared<const Json::Value>(document), members, 7, seq, seconds);
}

// The ids a pick takes, members and alarms alike.
std::set<std::string> Ids(const DevicePoints& points, const PointsPick& pick) {
    std::set<std::string> ids;
    for (const std::size_t k : pick.points) ids.insert(points.points[k].id);
    for (const std::size_t k : pick.alarms) ids.insert(points.alarms[k].id);
    return ids;
}

TEST(DeadbandFilter, EachCycleTakesWhatMovedPastItsBandChangedOrWaitedAHeartbeat) {
    const MemberDescription members = Described();
    const struct {
        const char* what;
        std::int64_t at;
        double ua, ia, pf;
        const char* st;
        bool al;
        std::set<std::string> sent;
    } kSteps[] = {
        {"the first message is whole",
         0,
         230,
         10,
         0.9,
         "正常",
         false,
         {"ua", "ia", "pf", "st", "al"}},
        {"nothing moved", 1, 230, 10, 0.9, "正常", false, {}},
        {"1 % of 230 is 2.3: 2.2 stays within", 2, 232.2, 10, 0.9, "正常", false, {}},
        {"2.4 moves past", 3, 232.4, 10, 0.9, "正常", false, {"ua"}},
        {"the band is taken from the value sent: 232.4 - 2.2 stays",
         4,
         230.2,
         10,
         0.9,
         "正常",
         false,
         {}},
        {"downwards past it", 5, 230.0, 10, 0.9, "正常", false, {"ua"}},
        {"its own 0.5 A: exactly the band is not past it", 6, 230, 10.5, 0.9, "正常", false, {}},
        {"just past it", 7, 230, 10.51, 0.9, "正常", false, {"ia"}},
        {"its own 10 %: 0.08 of 0.9 stays", 8, 230, 10.51, 0.98, "正常", false, {}},
        {"0.1 of 0.9 moves past", 9, 230, 10.51, 1.0, "正常", false, {"pf"}},
        {"a state text goes at once", 10, 230, 10.51, 1.0, "告警", false, {"st"}},
        {"and not again while it holds", 11, 230, 10.51, 1.0, "告警", false, {}},
        {"an alarm goes at once", 12, 230, 10.51, 1.0, "告警", true, {"al"}},
        {"and when it clears", 13, 230, 10.51, 1.0, "告警", false, {"al"}},
        {"a second before the voltage's heartbeat", 64, 230, 10.51, 1.0, "告警", false, {}},
        {"at its heartbeat, 60 s after it was sent", 65, 230, 10.51, 1.0, "告警", false, {"ua"}},
        {"each member on its own heartbeat", 67, 230, 10.51, 1.0, "告警", false, {"ia"}},
        {"the rest at theirs", 73, 230, 10.51, 1.0, "告警", false, {"pf", "st", "al"}},
        {"a clock set back sends all at once",
         20,
         230,
         10.51,
         1.0,
         "告警",
         false,
         {"ua", "ia", "pf", "st", "al"}},
        {"then waits a heartbeat from there", 21, 230, 10.51, 1.0, "告警", false, {}},
    };
    DeadbandFilter filter(members, kDefaultPercent, kHeartbeat);
    for (const auto& step : kSteps) {
        const DevicePoints points =
            PointsAt(Document(step.ua, step.ia, step.pf, step.st, step.al), members, step.at);
        EXPECT_EQ(Ids(points, filter.Pick(points)), step.sent) << step.what;
    }
}

TEST(DeadbandFilter, ZeroBandSendsEveryChangeAndNoDescriptionGoesByNames) {
    // Without a description every member is taken, by its name, the
    // document's time text too; a value of 0 has a share of 0 as its band.
    const MemberDescription none;
    DeadbandFilter filter(none, kDefaultPercent, kHeartbeat);
    const DevicePoints first = PointsAt(Document(0, 1, 1, "正常", false), none, 0);
    EXPECT_EQ(Ids(first, filter.Pick(first)),
              (std::set<std::string>{"电压", "电流", "功率因数", "状态", "更新时间", "告警"}));
    const DevicePoints next = PointsAt(Document(0.001, 1, 1, "正常", false), none, 1);
    EXPECT_EQ(Ids(next, filter.Pick(next)), std::set<std::string>{"电压"});

    const MemberDescription members = Described();
    DeadbandFilter zero(members, 0, kHeartbeat);
    const DevicePoints a = PointsAt(Document(230, 10, 0.9, "正常", false), members, 0);
    zero.Pick(a);
    const DevicePoints b = PointsAt(Document(230.01, 10, 0.9, "正常", false), members, 1);
    EXPECT_EQ(Ids(b, zero.Pick(b)), std::set<std::string>{"ua"});
}

TEST(DeadbandFilter, BandsComeFromTheMemberDescription) {
    const MemberDescription members = Described();
    EXPECT_EQ(members.Find("电流")->deadband, 0.5);
    EXPECT_EQ(members.Find("电流")->deadbandPercent, -1);
    EXPECT_EQ(members.Find("功率因数")->deadbandPercent, 10);
    EXPECT_EQ(members.Find("电压")->deadband, -1);
    const DeadbandFilter filter(members, kDefaultPercent, kHeartbeat);
    EXPECT_DOUBLE_EQ(filter.Band(members.Find("电压"), -230), 2.3);
    EXPECT_DOUBLE_EQ(filter.Band(members.Find("电流"), 100), 0.5);
    EXPECT_DOUBLE_EQ(filter.Band(members.Find("功率因数"), 0.9), 0.09);
    EXPECT_DOUBLE_EQ(filter.Band(nullptr, 50), 0.5);

    const std::string good = "members:\n  - name: \"A\"\n    id: a_b\n    quantity: q\n";
    const struct {
        std::string text;
        const char* message;
    } kBad[] = {
        {good + "    deadband: -1\n", "line 5: key \"deadband\": needs a number of 0 or more"},
        {good + "    deadband: wide\n", "line 5: key \"deadband\": needs a number of 0 or more"},
        {good + "    deadbandPercent: 101\n",
         "line 5: key \"deadbandPercent\": needs a number from 0 to 100"},
        {good + "    deadband: 1\n    deadbandPercent: 2\n",
         "line 6: key \"deadbandPercent\": goes without deadband: give one band or the other"},
        {good + "    ha_class: enum\n    options: [x]\n    deadband: 1\n",
         "line 7: key \"deadband\": goes with a number, not with options"},
    };
    for (const auto& test : kBad) {
        try {
            ReadMemberDescription(test.text, "m.yaml");
            ADD_FAILURE() << test.text << " was taken";
        } catch (const tools::UsageError& error) {
            EXPECT_EQ(std::string(error.what()),
                      std::string("member description m.yaml, ") + test.message);
        }
    }
}

Json::Value Parse(const std::string& text) {
    Json::Value value;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, value)) << text;
    return value;
}

// A subscriber's picture: each message's members laid over the last.
void Apply(const Json::Value& message, std::map<std::string, Json::Value>& picture) {
    for (const char* part : {"members", "alarms"}) {
        const Json::Value& values = message[part];
        for (auto it = values.begin(); it != values.end(); ++it) picture[it.name()] = *it;
    }
}

TEST(DeadbandFilter, ASeriesRebuiltFromTheMessagesStaysWithinBandAndHeartbeat) {
    // An hour at one cycle a second of waves like the simulator's, a
    // voltage crawling so slowly that only its heartbeat sends it, a power
    // factor with its own share, a state text and an alarm that change now
    // and then. The subscriber rebuilds each member from the messages.
    const MemberDescription members = Described();
    DeadbandFilter filter(members, kDefaultPercent, kHeartbeat);
    std::map<std::string, Json::Value> picture;
    std::map<std::string, std::int64_t> heardAt;
    std::size_t messages = 0;
    std::size_t alarmChanges = 0;
    std::size_t alarmsHeard = 0;
    bool wasActive = false;
    for (std::int64_t t = 0; t < 3600; ++t) {
        const double ua = 230 + 0.001 * static_cast<double>(t % 600);
        const double ia = 12 + 1.2 * std::sin(t / 43.0 * 6.283185307179586);
        const double pf = 0.9 + 0.05 * std::sin(t / 71.0 * 6.283185307179586 + 1);
        const bool active = (t / 97) % 2 == 1;
        const char* st = (t / 131) % 3 == 0 ? "告警" : "正常";
        alarmChanges += active != wasActive ? 1 : 0;
        wasActive = active;
        const DevicePoints points = PointsAt(Document(ua, ia, pf, st, active), members, 1000 + t,
                                             static_cast<std::uint64_t>(t + 1));
        const PointsPick pick = filter.Pick(points);
        if (!pick.Empty()) {
            ++messages;
            const Json::Value message = Parse(PointsPayload(points, pick));
            Apply(message, picture);
            for (const std::string& id : Ids(points, pick)) heardAt[id] = t;
            if (message["alarms"].isMember("al")) ++alarmsHeard;
        }
        const std::map<std::string, double> truth = {{"ua", ua}, {"ia", ia}, {"pf", pf}};
        for (const auto& [id, value] : truth) {
            const double rebuilt = picture.at(id).asDouble();
            const double band = filter.Band(members.Find(id == "ua"   ? "电压"
                                                         : id == "ia" ? "电流"
                                                                      : "功率因数"),
                                            rebuilt);
            // What the message wrote may differ from the truth by its last digit.
            ASSERT_LE(std::fabs(rebuilt - value), band + 1e-6 * std::fabs(value))
                << id << " at " << t;
        }
        ASSERT_EQ(picture.at("st").asString(), st) << t;
        ASSERT_EQ(picture.at("al").asBool(), active) << t;
        for (const auto& [id, at] : heardAt) ASSERT_LT(t - at, kHeartbeat) << id << " at " << t;
        // The last picture is what the subscriber rebuilt, whole.
        if (t % 600 == 0) {
            const Json::Value last = Parse(LastPayload(points, filter));
            std::map<std::string, Json::Value> whole;
            Apply(last, whole);
            EXPECT_EQ(whole, picture) << t;
            EXPECT_EQ(last["seq"].asInt64(), t + 1);
        }
    }
    EXPECT_EQ(heardAt.size(), 5u);
    // Every change of the alarm heard, and the heartbeats besides.
    EXPECT_GE(alarmsHeard, alarmChanges);
    EXPECT_GT(alarmChanges, 30u);
    // Far fewer messages than cycles: the current moves past its half
    // ampere about every four seconds.
    EXPECT_LT(messages, 3600u / 2);
}

}  // namespace deadband_test
}  // namespace drvhost
