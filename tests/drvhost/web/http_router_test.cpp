// The router as a pure function: methods, paths, queries and routes give the
// documented status, the API's JSON is read from the state it is given.
#include <gtest/gtest.h>

#include <json/reader.h>

#include "tests/drvhost/web/web_state.h"
#include "tools/drvhost/web/http_router.h"
#include "tools/drvhost/web/request_text.h"

namespace drvhost {
namespace {

// Names are the keys of the device's document, and ids are what the API's JSON calls the members.
// Two identity words share "serial": the high and the low word are joined into one number, as the
// device JSON test checks.
MemberDescription Members() {
    MemberMeaning temperature;
    temperature.name = "环境温度";
    temperature.id = "temperature";
    temperature.quantity = "temperature";
    temperature.unit = "°C";
    temperature.metric = "drvhost_temperature_celsius";
    return MemberDescription({VoltageOfFeedAPhaseA(), temperature, BreakerOfFeedA(),
                              IdentityWord("系统硬件编码", "hw_code", "hardware code"),
                              IdentityWord("系统序列号高字", "serial_hi", "serial"),
                              IdentityWord("系统序列号低字", "serial_lo", "serial")});
}

// Builds the request from a target as a browser would send it and routes it against the two-device
// state. Nothing is decoded here, so escapes such as %2e reach the router as written.
HttpReply Get(const std::string& method, const std::string& target,
              const std::map<std::string, std::string>& headers = {}) {
    HttpRequest request;
    request.headers = headers;
    request.method = method;
    // Only the first '?' splits. Without one, question is npos, the path takes the whole target
    // and the query stays empty.
    const auto question = target.find('?');
    request.path = target.substr(0, question);
    if (question != std::string::npos) request.query = target.substr(question + 1);
    return Route(request, TwoDeviceState(), Members());
}

TEST(HttpRouter, StatusOfEachKindOfRequest) {
    // Some rows fix the order of the checks. The state keeps no history, yet limit=0 and a missing
    // member give 400 and not 404, so parameters are judged before the history is looked for. In
    // the same way data id 0 is a malformed request, while 103 is well formed and merely unknown.
    const struct {
        const char* method;
        // A string, since the rows for the length limits are put together at run time: "/" and
        // 1100 letters make a path of 1101 bytes, over the limit of 1024.
        std::string target;
        int status;
        const char* reason;  // the body's start, for refusals
    } kCases[] = {
        {"GET", "/", 200, "<!doctype html>"},
        {"GET", "/device/101", 200, "<!doctype html>"},
        {"GET", "/history/101?member=x&span=3600", 200, "<!doctype html>"},
        {"GET", "/alarms?dataId=101", 200, "<!doctype html>"},
        {"GET", "/assets/chart.min.js", 200, "/*!"},
        {"GET", "/assets/nothing.js", 404, "no such resource"},
        {"GET", "/device/101?x=1", 400, "this resource takes no query parameters"},
        {"GET", "/api/device/102/document?x=1", 400, "this resource takes no query parameters"},
        {"GET", "/api/alarms", 404, "no history is kept"},
        {"GET", "/api/alarms?limit=0", 400, "parameter limit needs"},
        {"GET", "/api/device/101/history?member=x&from=1&to=9", 404, "no history is kept"},
        {"GET", "/api/device/101/history", 400, "parameter member is missing"},
        {"GET", "/api/device/101/history?member=x&from=1&to=9&points=0", 400,
         "parameter points needs"},
        // A NUL ended the number for the parser: from=100%00 was from=100.
        {"GET", "/api/device/101/history?member=x&from=100%00&to=9", 400,
         "parameter from needs a whole number from 0 to"},
        {"GET", "/api/device/101/history?member=x&from=1&to=9%00junk", 400,
         "parameter to needs a whole number"},
        {"GET", "/api/alarms?dataId=101%00", 400,
         "parameter dataId needs a whole number from 1 to 4294967295"},
        {"GET", "/api/alarms?limit=%0B10", 400, "parameter limit needs"},
        {"GET", "/api/alarms?limit=10%0D", 400, "parameter limit needs"},
        {"HEAD", "/metrics", 200, ""},
        {"GET", "/api/site", 200, ""},
        {"GET", "/api/device/101", 200, ""},
        {"GET", "/api/device/102/document", 200, ""},
        {"GET", "/api/devic%65/101", 200, ""},  // an encoded letter is a letter
        {"POST", "/api/site", 405, "only GET and HEAD are served"},
        {"DELETE", "/metrics", 405, "only GET and HEAD are served"},
        {"OPTIONS", "/", 405, "only GET and HEAD are served"},
        {"GET", "/nothing", 404, "no such resource"},
        {"GET", "/api/device/103", 404, "no device with data id 103"},
        {"GET", "/api/device/101/events", 404, "no such resource"},
        {"GET", "/api/device/0", 400, "a data id is a number from 1 to 4294967295"},
        {"GET", "/api/device/4294967296", 400, "a data id is a number"},
        {"GET", "/api/device/1e3", 400, "a data id is a number"},
        {"GET", "/../etc/passwd", 400, "the path holds a . or .. segment"},
        {"GET", "/api/%2e%2e/site", 400, "the path holds a . or .. segment"},
        {"GET", "/api/device/101%2Fdocument", 400, "the path holds an encoded slash"},
        {"GET", "/api%5csite", 400, "the path holds an encoded slash"},
        {"GET", "/api/site%", 400, "the path holds a bad %-escape"},
        {"GET", "/api/site%zz", 400, "the path holds a bad %-escape"},
        {"GET", "/api/site%00", 400, "the path holds a control character"},
        {"GET", "/" + std::string(1100, 'a'), 400, "the path is longer than 1024 bytes"},
        {"GET", "/metrics?x=%4", 400, "the query holds a bad %-escape"},
        {"GET", "/metrics?=1", 400, "the query holds a parameter without a name"},
        {"GET", "/metrics?a=1&a=2", 400, "the query gives a twice"},
        {"GET", "/metrics?q=" + std::string(1100, 'x'), 400, "the query is longer than"},
        {"GET", "/metrics?a=1", 400, "this resource takes no query parameters"},
        // A control character quoted from the request stays on the reason's line.
        {"GET", "/metrics?a%0Ab=1&a%0Ab=2", 400, "the query gives a\\x0ab twice\n"},
        {"GET", "/api/alarms?x%0D%0Ay=1", 400, "unknown parameter x\\x0d\\x0ay\n"},
    };
    for (const auto& c : kCases) {
        const HttpReply reply = Get(c.method, c.target);
        // Cut to 60 characters so that the rows with very long targets stay readable in a failure
        // message.
        const std::string what = std::string(c.method) + " " + c.target.substr(0, 60);
        EXPECT_EQ(reply.status, c.status) << what;
        // Compares only as many characters as the row gives, so an empty reason matches whatever
        // body comes and leaves the status as the only check.
        EXPECT_EQ(reply.body.substr(0, std::string(c.reason).size()), c.reason) << what;
        // The first newline must also be the last byte. A newline taken unescaped from a query
        // into the reason would come earlier and fail here.
        if (c.status != 200) {
            // One line: the reason and its newline.
            EXPECT_EQ(reply.body.find('\n'), reply.body.size() - 1) << what;
        }
        if (c.status == 405) {
            // A 405 has to name the methods that are served; at() throws if the header is absent,
            // which fails the test as well.
            EXPECT_EQ(reply.headers.at("Allow"), "GET, HEAD") << what;
        }
    }
}

TEST(HttpRouter, RequestsWithABodyAreRefused) {
    // A length of 0 announces no body, so that request is served like one without the header.
    // Names are in lower case, as the router is given them here.
    const struct {
        std::map<std::string, std::string> headers;
        int status;
    } kCases[] = {
        {{{"content-length", "10"}}, 413},
        {{{"transfer-encoding", "chunked"}}, 413},
        {{{"content-length", "0"}}, 200},
    };
    for (const auto& c : kCases) {
        const HttpReply reply = Get("GET", "/", c.headers);
        // Every row has exactly one header, so begin() can be read and names the case.
        EXPECT_EQ(reply.status, c.status) << c.headers.begin()->first;
        if (c.status == 413) {
            EXPECT_EQ(reply.body, "GET and HEAD carry no body\n");
            // The body has not been read; on a connection kept open its bytes would be taken for
            // the start of the next request.
            EXPECT_EQ(reply.headers.at("Connection"), "close");
        }
    }
}

TEST(HttpRouter, QueryParametersAreDecoded) {
    std::string reason;
    // Covers the two readings of a plus: %2B decodes to "+", while a bare "+" is a space. The
    // empty part between the two ampersands is skipped, but "points=" is kept with an empty value.
    const auto query = ParseQuery("from=1%2B2&to=a+b&&points=", reason);
    ASSERT_TRUE(query) << reason;
    EXPECT_EQ(*query,
              (std::map<std::string, std::string>{{"from", "1+2"}, {"to", "a b"}, {"points", ""}}));
    std::string many;
    // Seventeen parameters, one over the limit. Their names p0 to p16 all differ, so the refusal
    // of a repeated name cannot be the one that answers.
    for (int k = 0; k < 17; ++k) many += "p" + std::to_string(k) + "=1&";
    EXPECT_FALSE(ParseQuery(many, reason));
    EXPECT_EQ(reason, "the query has more than 16 parameters");
}

// The status is not looked at: a refusal's plain text fails to parse, and the message then shows
// the reason it gave.
Json::Value JsonOf(const HttpReply& reply) {
    Json::Value json;
    EXPECT_TRUE(Json::Reader().parse(reply.body, json)) << reply.body;
    return json;
}

TEST(HttpRouter, SiteAndDeviceJson) {
    const Json::Value site = JsonOf(Get("GET", "/api/site"));
    ASSERT_EQ(site["lines"].size(), 1u);
    EXPECT_EQ(site["lines"][0]["port"], "/dev/ttyUSB0");
    EXPECT_EQ(site["lines"][0]["wireBusyShare"], 0.25);
    EXPECT_EQ(site["lines"][0]["strayFrames"], 1);
    EXPECT_EQ(site["lines"][0]["portOpen"], true);
    // The fault is left out while the port is open, not sent empty, so a page has to test for the
    // member before reading it.
    EXPECT_FALSE(site["lines"][0].isMember("portFault"));
    EXPECT_EQ(site["lines"][0]["neverQuiet"], true);
    EXPECT_EQ(site["lines"][0]["neverQuietExchanges"], 3);
    ASSERT_EQ(site["devices"].size(), 2u);
    EXPECT_EQ(site["devices"][0]["online"], true);
    EXPECT_EQ(site["devices"][1]["online"], false);
    EXPECT_EQ(site["devices"][1]["lastError"], "no reply");
    EXPECT_EQ(site["devices"][0]["alarms"][0]["since"], 1700000050);
    EXPECT_FALSE(site.isMember("broker"));  // the run publishes to none

    const Json::Value device = JsonOf(Get("GET", "/api/device/101"));
    EXPECT_EQ(device["identity"]["hardwareCode"], 82);
    // The serial number is spread over two 16-bit words: a high word of 1 counts 65536, and the
    // low word of 9029 is added to it.
    EXPECT_EQ(device["identity"]["serial"], 65536 + 9029);
    EXPECT_EQ(device["feeds"]["A"][0]["id"], "feed_a_ua");
    EXPECT_EQ(device["feeds"]["A"][0]["value"], 230.12);
    // Members that belong to a feed are grouped under its letter, as with "A" above; the
    // temperature belongs to none and is listed under "monitor".
    EXPECT_EQ(device["monitor"][0]["id"], "temperature");
    EXPECT_EQ(device["states"][0]["value"], "分闸");
    EXPECT_EQ(device["valuesCurrent"], true);

    const Json::Value offline = JsonOf(Get("GET", "/api/device/102"));
    // A device that is offline still gets an answer. The flag says that its values are old, and
    // valuesTime says when they were taken.
    EXPECT_EQ(offline["valuesCurrent"], false);
    EXPECT_EQ(offline["valuesTime"], 1700000000);

    const HttpReply document = Get("GET", "/api/device/101/document");
    // The document is the snapshot's text byte for byte; writing the parsed JSON out again could
    // change the order of members or the form of numbers.
    EXPECT_EQ(document.body, TwoDeviceState().snapshots.at(101)->text);
}

// Identity, sections and states follow the cycle's points, not the
// snapshot's copy of the document; without points the device shows none.
TEST(HttpRouter, DeviceJsonTakesTheCyclesPoints) {
    SiteState state = TwoDeviceState();
    // A copy, so the edits below make the points differ from the document that the snapshot keeps:
    // 83 against 82, 231.5 against 230.12, and no temperature. A router that read the document
    // would return the old values.
    Json::Value document = state.snapshots.at(101)->document;
    document["系统硬件编码"] = 83;
    document["A路进线-A相电压"] = 231.5;
    document.removeMember("环境温度");
    WithPoints(state, 101, &document);
    // Copied after the edited points went in; the next call then takes the points of device 101
    // away, and the two states are compared side by side.
    SiteState none = state;
    WithPoints(none, 101, nullptr);
    HttpRequest request{"GET", "/api/device/101", "", {}};
    const Json::Value device = JsonOf(Route(request, state, Members()));
    const Json::Value bare = JsonOf(Route(request, none, Members()));
    // The sections keep their types when they have nothing to show: "monitor" and "states" are
    // empty arrays and "feeds" an empty object. A missing identity word reads as null, because a
    // const Json::Value returns null for an absent member and adds nothing.
    const struct {
        const char* what;
        const Json::Value& got;
        Json::Value expected;
    } kCases[] = {
        {"identity word", device["identity"]["hardwareCode"], 83},
        {"a value", device["feeds"]["A"][0]["value"], 231.5},
        {"a member the cycle lacks", device["monitor"], Json::Value(Json::arrayValue)},
        {"a state", device["states"][0]["value"], "分闸"},
        {"no points: no identity word", bare["identity"]["hardwareCode"], Json::Value()},
        {"no points: no feeds", bare["feeds"], Json::Value(Json::objectValue)},
        {"no points: no states", bare["states"], Json::Value(Json::arrayValue)},
    };
    for (const auto& c : kCases) EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST(HttpRouter, WithoutADescriptionTheDocumentShowsAsItIs) {
    HttpRequest request{"GET", "/api/device/101", "", {}};
    // With no meanings to sort by, the device's own keys and values are sent under "members", and
    // the feed sections are absent.
    const Json::Value device = JsonOf(Route(request, TwoDeviceState(), MemberDescription()));
    EXPECT_EQ(device["members"]["A路进线-A相电压"], 230.12);
    EXPECT_FALSE(device.isMember("feeds"));
}

TEST(HttpRouter, SiteJsonNamesALineOnlyWhenItHasAName) {
    SiteState state = TwoDeviceState();
    HttpRequest request{"GET", "/api/site", "", {}};
    EXPECT_FALSE(JsonOf(Route(request, state, MemberDescription()))["lines"][0].isMember("name"));
    // Changes this test's own state, so the same request can be routed before and after the line
    // has a name.
    state.health.lines[0].name = "cabinet-2";
    EXPECT_EQ(JsonOf(Route(request, state, MemberDescription()))["lines"][0]["name"], "cabinet-2");
}

// The pages show the site and the names the site file gives; a device or a
// line without one goes by its data id or its port.
TEST(HttpRouter, SiteAndDeviceJsonCarryTheSiteAndTheNames) {
    SiteState state = TwoDeviceState();
    HttpRequest site{"GET", "/api/site", "", {}};
    HttpRequest named{"GET", "/api/device/102", "", {}};
    HttpRequest unnamed{"GET", "/api/device/101", "", {}};
    // Taken before the line is named below, so the absence of "lineName" is tested on the same
    // state that later has one.
    const Json::Value before = JsonOf(Route(site, state, MemberDescription()));
    EXPECT_EQ(before["site"], "hall");
    EXPECT_EQ(before["devices"][1]["name"], "pdu-102");
    EXPECT_FALSE(before["devices"][0].isMember("name"));
    EXPECT_FALSE(before["devices"][0].isMember("lineName"));
    EXPECT_EQ(before["devices"][0]["line"], "/dev/ttyUSB0");
    state.health.lines[0].name = "cabinet-2";
    const Json::Value device = JsonOf(Route(named, state, MemberDescription()));
    EXPECT_EQ(device["name"], "pdu-102");
    EXPECT_EQ(device["lineName"], "cabinet-2");
    // The port stays in "line" even when the line has a name; the name comes beside it and does
    // not replace it.
    EXPECT_EQ(device["line"], "/dev/ttyUSB0");
    EXPECT_FALSE(JsonOf(Route(unnamed, state, MemberDescription())).isMember("name"));
}

TEST(HttpRouter, DeviceJsonGivesPlacesAndAStateTextsOptions) {
    MemberMeaning voltage = VoltageOfFeedAPhaseA();
    // Only the voltage is given a number of places, so the breaker's entry can show that
    // "decimals" is left out where none is set.
    voltage.decimals = 1;
    const MemberDescription members({voltage, BreakerOfFeedA()});
    HttpRequest request{"GET", "/api/device/101", "", {}};
    const Json::Value device = JsonOf(Route(request, TwoDeviceState(), members));
    EXPECT_EQ(device["feeds"]["A"][0]["decimals"], 1);
    const Json::Value& breaker = device["states"][0];
    EXPECT_FALSE(breaker.isMember("decimals"));  // not given: the value as it comes
    // Ends the test before the two elements are indexed. The options come in a fixed order, normal
    // state first.
    ASSERT_EQ(breaker["options"].size(), 2u);
    EXPECT_EQ(breaker["options"][0], "正常");
    EXPECT_EQ(breaker["options"][1], "分闸");
    EXPECT_FALSE(device["feeds"]["A"][0].isMember("options"));
}

// The pages take the English labels and keep the device's own texts: a
// member's name, a state's value and an alarm's text stay as the device gave
// them, the labels beside; where none is given no label is sent.
TEST(HttpRouter, DeviceAndSiteJsonCarryTheEnglishLabelsBesideTheDevicesTexts) {
    MemberMeaning voltage = VoltageOfFeedAPhaseA();
    voltage.label = "Feed A phase a voltage";
    MemberMeaning breaker = BreakerOfFeedA();
    breaker.label = "Feed A main breaker state";
    // Runs parallel to the breaker's own texts: 正常 is "normal" and 分闸 is "open". The device
    // reports 分闸, the second text, so its valueLabel is the second label.
    breaker.labels = {"normal", "open"};
    const MemberDescription members({voltage, breaker});
    SiteState state = TwoDeviceState();
    // Snapshots are held through shared pointers, so the test copies the one it needs, changes the
    // copy and puts that into its state, leaving the original as it was.
    auto snapshot = std::make_shared<DeviceSnapshot>(*state.snapshots.at(101));
    // The second alarm leaves out the last field, so its label is empty and no "label" may appear
    // in the JSON.
    snapshot->alarms = {
        {"A路进线总开关分闸 [052300041]", 2, 1700000050, "Feed A main breaker open"},
        {"当前值250高于阈值", 1, 1700000060}};
    state.snapshots[101] = snapshot;
    HttpRequest request{"GET", "/api/device/101", "", {}};
    const Json::Value device = JsonOf(Route(request, state, members));
    // The same state and alarms, but meanings without labels, so that a difference from the reply
    // above can come only from the description.
    const Json::Value bare = JsonOf(
        Route(request, state, MemberDescription({VoltageOfFeedAPhaseA(), BreakerOfFeedA()})));
    const Json::Value site = JsonOf(Route({"GET", "/api/site", "", {}}, state, members));
    const struct {
        const char* what;
        // The isMember rows bind this reference to a temporary made from a bool. Brace
        // initialization of the array keeps it alive as long as kCases; rows copied into a
        // longer-lived container would refer to a value that is gone.
        const Json::Value& got;
        Json::Value expected;
    } kCases[] = {
        {"a member's label", device["feeds"]["A"][0]["label"], "Feed A phase a voltage"},
        {"its own name", device["feeds"]["A"][0]["name"], "A路进线-A相电压"},
        {"a state's label", device["states"][0]["label"], "Feed A main breaker state"},
        {"its value as the device gave it", device["states"][0]["value"], "分闸"},
        {"the value's label", device["states"][0]["valueLabel"], "open"},
        {"each text's label", device["states"][0]["labels"][0], "normal"},
        {"an alarm's label", device["alarms"][0]["label"], "Feed A main breaker open"},
        {"its own text", device["alarms"][0]["text"], "A路进线总开关分闸 [052300041]"},
        {"an alarm without a label", device["alarms"][1].isMember("label"), false},
        {"the board's alarm label", site["devices"][0]["alarms"][0]["label"],
         "Feed A main breaker open"},
        {"no label given: none sent", bare["feeds"]["A"][0].isMember("label"), false},
        {"no text labels given: none sent", bare["states"][0].isMember("valueLabel"), false},
    };
    for (const auto& c : kCases) EXPECT_EQ(c.got, c.expected) << c.what;
}

}  // namespace
}  // namespace drvhost
