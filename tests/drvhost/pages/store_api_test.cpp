// The history's API: plot series and alarm log as JSON, bad queries refused.
#include <gtest/gtest.h>
#include <json/json.h>

#include <map>
#include <memory>

#include "tests/drvhost/store/history_fixture.h"
#include "tests/support/e2e_support.h"
#include "tools/drvhost/pages/store_api.h"
#include "tools/drvhost/store/history_reader.h"

namespace e2e {
namespace {

// The value divides evenly by 60 and also by 600, so the fixture's one-minute cycles and the
// ten-minute buckets of the plot test both begin exactly here.
constexpr std::int64_t kStart = 1'800'000'000;  // a minute's start

// The checks are EXPECT, not ASSERT, because a fatal assertion needs a function returning void.
// After a parse error the caller therefore goes on with whatever was parsed, and its own ASSERT on
// an array's size is what stops it before indexing.
Json::Value Parse(const drvhost::PageReply& reply) {
    Json::Value json;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(
        reader->parse(reply.body.data(), reply.body.data() + reply.body.size(), &json, &errors))
        << reply.body;
    return json;
}

// A file with two hours of one device at a cycle a minute (and the cycle
// that closes the last minute) and three alarm
// changes of two devices.
class StoreApi : public ::testing::Test {
protected:
    // A fatal failure in here makes gtest skip the test body, so no test runs with reader_ still
    // null.
    void SetUp() override {
        path_ = dir_ / "h.db";
        {
            // The inner scope destroys the writer before the reader opens the same file.
            HistoryWriter writer(path_);
            // 121 cycles: minutes 0 to 119 are the two hours, and the one at kStart + 7200 lies
            // past the end of the plot query.
            for (std::int64_t minute = 0; minute <= 120; ++minute) {
                // Volts repeat every ten minutes as 220, 221 ... 229, so any ten minutes in a row
                // have min 220, max 229 and mean 224.5.
                const double volts = 220.0 + static_cast<double>(minute % 10);
                if (minute == 5) {
                    // The last number is the alarm's seq, by which the tests tell the three
                    // changes apart. Seq 3 and 4 share one time, so time alone does not order
                    // them.
                    writer.alarms.Stage({7, kStart + 300, true, 1, "u", "过压", "1", "", 3});
                    writer.alarms.Stage({8, kStart + 300, true, 2, "t", "t", "超温", "超温", 4});
                }
                if (minute == 6) {
                    writer.alarms.Stage({7, kStart + 360, false, 1, "u", "过压", "0", "", 5});
                }
                ASSERT_TRUE(writer.Cycle(7, kStart + minute * 60, {{"电压", volts}}));
            }
        }
        reader_ = std::make_unique<drvhost::HistoryReader>(path_);
    }

    // Members are destroyed in reverse order, so reader_ goes before the directory that holds its
    // file.
    TempDir dir_;
    std::string path_;
    std::unique_ptr<drvhost::HistoryReader> reader_;
};

TEST_F(StoreApi, HistoryGivesMinMaxMeanPerBucket) {
    // Two hours in 12 points make buckets of 7200 / 12 = 600 s, each holding ten of the one-minute
    // values.
    const auto reply = drvhost::HistoryApi(reader_.get(), 7,
                                           {{"member", "电压"},
                                            {"from", std::to_string(kStart)},
                                            {"to", std::to_string(kStart + 7199)},
                                            {"points", "12"}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.contentType, "application/json");
    // Member names as UTF-8, not \u escapes, as the rest of the API gives them.
    EXPECT_NE(reply.body.find("\"member\":\"电压\""), std::string::npos) << reply.body;
    const Json::Value json = Parse(reply);
    EXPECT_EQ(json["dataId"].asUInt(), 7u);
    EXPECT_EQ(json["member"].asString(), "电压");
    ASSERT_EQ(json["bucketSeconds"].asInt64(), 600);
    ASSERT_EQ(json["points"].size(), 12u);
    for (const Json::Value& point : json["points"]) {
        EXPECT_DOUBLE_EQ(point["min"].asDouble(), 220.0);
        EXPECT_DOUBLE_EQ(point["max"].asDouble(), 229.0);
        EXPECT_DOUBLE_EQ(point["mean"].asDouble(), 224.5);
        EXPECT_EQ(point["count"].asInt64(), 10);
    }
    // A point's time is the start of its bucket: the twelfth begins at 11 * 600 = 6600 s.
    EXPECT_EQ(json["points"][0]["time"].asInt64(), kStart);
    EXPECT_EQ(json["points"][11]["time"].asInt64(), kStart + 6600);
}

struct RefusedCase {
    const char* name;
    drvhost::QueryParameters query;
    int status;
    const char* reason;  // a text the one-line reason holds
};

// Each case gets the fixture's filled file, so a refusal comes from the query and not from an
// empty history.
class HistoryRefused : public StoreApi, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(HistoryRefused, WithItsStatusAndOneLineReason) {
    const RefusedCase& c = GetParam();
    const auto reply = drvhost::HistoryApi(reader_.get(), 7, c.query);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.contentType, "text/plain; charset=utf-8");
    EXPECT_NE(reply.body.find(c.reason), std::string::npos) << reply.body;
    // The first newline is also the last character, which makes the body a single terminated line.
    EXPECT_EQ(reply.body.find('\n'), reply.body.size() - 1) << reply.body;
}

// This range is the first of the two stored hours, so cases that use both ends are refused for
// something else in the query.
const std::string kFrom = std::to_string(kStart);
const std::string kTo = std::to_string(kStart + 3600);

// Each query is meant to have one thing wrong. ZeroSpan ends where it starts, and Years runs from
// 0 to kStart, about 57 years. NoSuchMember is well formed but asks for a member the fixture never
// wrote, hence 404 where the others get 400. The names become parts of test names, so they must be
// unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Queries, HistoryRefused,
    ::testing::Values(
        RefusedCase{"NoMember", {{"from", kFrom}, {"to", kTo}}, 400, "member is missing"},
        RefusedCase{"NoFrom", {{"member", "电压"}, {"to", kTo}}, 400, "from is missing"},
        RefusedCase{
            "TextTo", {{"member", "电压"}, {"from", kFrom}, {"to", "soon"}}, 400, "to needs"},
        RefusedCase{
            "NegativeFrom", {{"member", "电压"}, {"from", "-5"}, {"to", kTo}}, 400, "from needs"},
        RefusedCase{"ZeroPoints",
                    {{"member", "电压"}, {"from", kFrom}, {"to", kTo}, {"points", "0"}},
                    400,
                    "points needs"},
        RefusedCase{"UnknownName",
                    {{"member", "电压"}, {"from", kFrom}, {"to", kTo}, {"span", "1"}},
                    400,
                    "unknown parameter span"},
        RefusedCase{"ZeroSpan", {{"member", "电压"}, {"from", kFrom}, {"to", kFrom}}, 400, ""},
        RefusedCase{
            "Years", {{"member", "电压"}, {"from", "0"}, {"to", std::to_string(kStart)}}, 400, ""},
        RefusedCase{"NoSuchMember",
                    {{"member", "电流"}, {"from", kFrom}, {"to", kTo}},
                    404,
                    "no series 电流"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreApi, AlarmsGivesTheNewestFirstWithTheirText) {
    // Of the three stored changes the limit leaves out one of the two raised at kStart + 300.
    // Whichever stays is a raise, so the second entry is checked for that alone.
    const auto reply = drvhost::AlarmsApi(reader_.get(), {{"limit", "2"}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    const Json::Value json = Parse(reply);
    ASSERT_EQ(json["alarms"].size(), 2u);
    const Json::Value& cleared = json["alarms"][0];
    EXPECT_EQ(cleared["dataId"].asUInt(), 7u);
    EXPECT_EQ(cleared["time"].asInt64(), kStart + 360);
    EXPECT_FALSE(cleared["raised"].asBool());
    EXPECT_EQ(cleared["text"].asString(), "u = 0 [过压]");
    EXPECT_EQ(cleared["args"][2].asString(), "0");
    EXPECT_EQ(cleared["seq"].asInt(), 5);
    EXPECT_TRUE(json["alarms"][1]["raised"].asBool());
}

TEST_F(StoreApi, AlarmsOfOneDevice) {
    const auto reply = drvhost::AlarmsApi(reader_.get(), {{"dataId", "8"}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    const Json::Value json = Parse(reply);
    ASSERT_EQ(json["alarms"].size(), 1u);
    EXPECT_EQ(json["alarms"][0]["text"].asString(), "超温 [t]");
    EXPECT_EQ(json["alarms"][0]["level"].asInt(), 2);
}

// A fixed alarm named by the description's English label, its own text kept;
// none given, or a threshold alarm: no label.
TEST_F(StoreApi, AlarmsCarryTheirEnglishLabelBesideTheirText) {
    // 过压 has an entry here although device 7's alarm must get no label: this shows that a matching
    // name is not enough for a threshold alarm.
    const drvhost::MemberDescription members(
        {}, {{"超温", "overheat", "Overheating"}, {"过压", "overvoltage", "Overvoltage"}});
    const Json::Value json = Parse(drvhost::AlarmsApi(reader_.get(), {{"limit", "3"}}, members));
    ASSERT_EQ(json["alarms"].size(), 3u);
    // Keyed by seq so that the checks do not depend on the order of the two alarms with the same
    // time.
    std::map<std::int64_t, Json::Value> bySeq;
    for (const Json::Value& alarm : json["alarms"]) bySeq[alarm["seq"].asInt64()] = alarm;
    EXPECT_EQ(bySeq[4]["label"].asString(), "Overheating");
    EXPECT_EQ(bySeq[4]["text"].asString(), "超温 [t]");
    EXPECT_FALSE(bySeq[3].isMember("label"));  // a threshold alarm names its signal, not an alarm
    const Json::Value bare = Parse(drvhost::AlarmsApi(reader_.get(), {{"dataId", "8"}}));
    EXPECT_FALSE(bare["alarms"][0].isMember("label"));
}

TEST_F(StoreApi, AlarmQueriesRefused) {
    // One parameter per query, so the first key names the failing case in the message below.
    const drvhost::QueryParameters bad[] = {
        {{"limit", "0"}}, {{"limit", "1001"}}, {{"limit", "x"}}, {{"dataId", "0"}}, {{"who", "1"}}};
    for (const auto& query : bad) {
        const auto reply = drvhost::AlarmsApi(reader_.get(), query);
        EXPECT_EQ(reply.status, 400) << query.begin()->first << ": " << reply.body;
    }
}

TEST(StoreApiWithoutHistory, SaysNoHistoryIsKept) {
    // The query is complete, so the 404 comes from the null reader and not from a missing
    // parameter.
    const auto series =
        drvhost::HistoryApi(nullptr, 7, {{"member", "v"}, {"from", "1"}, {"to", "2"}});
    EXPECT_EQ(series.status, 404);
    EXPECT_NE(series.body.find("--history"), std::string::npos);
    EXPECT_EQ(drvhost::AlarmsApi(nullptr, {}).status, 404);
}

}  // namespace
}  // namespace e2e
