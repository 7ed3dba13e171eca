// The discovery config of a monitor, built from the shipped member
// description and a cycle's points, checked by the tests' discovery checker; and
// the checker itself catching configs broken in each way it knows.
#include <json/reader.h>
#include <json/writer.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

#include "tests/support/discovery_checker.h"
#include "tools/drvhost/config/mqtt_topics.h"
#include "tools/drvhost/publish/deadband_filter.h"
#include "tools/drvhost/publish/discovery_config.h"
#include "tools/drvhost/publish/points_payload.h"

namespace drvhost {
namespace {

using discovery_test::CheckDiscoveryConfigs;
using discovery_test::Published;

// The device block is expected to join these two words into one serial number, high word times
// 65536 plus low word: 4660 * 65536 + 22136 = 305419896. Both halves are non-zero, so a swapped or
// dropped half shows in the result.
constexpr double kSerialHigh = 4660;
constexpr double kSerialLow = 22136;
constexpr double kSoftware = 259;
constexpr double kHardware = 82;

// Loaded on the first call and kept for the whole run, so the tests can hold references into it.
// Should the load throw, the static stays unset and the next call tries again.
const MemberDescription& Shipped() {
    static const MemberDescription members =
        LoadMemberDescription(std::string(QK_EXAMPLES_DIR) + "/qk52v_dr.members.yaml");
    return members;
}

// A text that does not parse fails the test but does not stop it: the caller goes on with whatever
// the reader left in the value, so later expectations may fail as a consequence. The first failure
// printed is the one to look at.
Json::Value Parse(const std::string& text) {
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
    return value;
}

std::string Compact(const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    return Json::writeString(writer, value);
}

// A document holding every described member: numbers for the measured ones,
// the last possible text for each state, the alarms all clear but one.
Json::Value DocumentOf(const MemberDescription& members) {
    Json::Value document(Json::objectValue);
    // The members that are not states get 1.25, 2.25, 3.25 and so on in the order of the
    // description, so no two start out alike. Quarters are exact in binary, which keeps the
    // written numbers short.
    double value = 1.25;
    for (const MemberMeaning& member : members.Members()) {
        if (member.IsState()) {
            // Needs a state member to have at least one option, as back() on an empty list is
            // undefined. For breaker_a this gives 无效值, the text a case of the checker test below
            // expects to read in the fault.
            document[member.name] = member.options.back();
        } else {
            document[member.name] = value;
            value += 1;
        }
    }
    // A second pass, after the counting one, because it overwrites the running numbers those
    // members got there. The lookup goes by id while the document is keyed by the device's own
    // name.
    for (const MemberMeaning& member : members.Members()) {
        if (member.id == "serial_hi") document[member.name] = kSerialHigh;
        if (member.id == "serial_lo") document[member.name] = kSerialLow;
        if (member.id == "sw_version") document[member.name] = kSoftware;
        if (member.id == "hw_code") document[member.name] = kHardware;
    }
    // Set even when the description has no alarms, so the document holds an empty object there
    // rather than no key at all.
    document["AlertArray"] = Json::Value(Json::objectValue);
    for (const AlarmMeaning& alarm : members.Alarms()) {
        // Compares addresses, not names: true for the first alarm of the list and false for the
        // others. This works because the loop variable is a reference; a copy would have an
        // address of its own and leave every alarm clear.
        document["AlertArray"][alarm.name] = &alarm == &members.Alarms().front();
    }
    document["更新时间"] = "2026-12-17 5:20:1";
    return document;
}

// The expected strings in the tests follow from these values. The prefix holds a slash itself, so
// device 17 has topics such as plant/4/17/last; the discovery prefix gives ha/device/.../config;
// and the site is left unset, so object ids read drvhost_17 with no site part. Band and heartbeat
// stay at their defaults.
MqttSettings Settings() {
    MqttSettings settings;
    settings.brokers.push_back(MqttBroker{"b"});
    settings.prefix = "plant/4";
    settings.discovery = true;
    settings.discoveryPrefix = "ha";
    return settings;
}

DiscoveredDevice Device(std::uint32_t dataId) {
    return {dataId, "qk52v_dr", "monitor " + std::to_string(dataId)};
}

// The points are built from a copy of the document, so a test can change its own document
// afterwards, or remove a member, without touching points built before. The sequence number and
// the time are fixed, as the configs under test do not depend on them.
DevicePoints PointsOf(const MemberDescription& members, const Json::Value& document,
                      std::uint32_t dataId) {
    return BuildPoints(std::make_shared<const Json::Value>(document), members, dataId, 1,
                       1798923020);
}

// What the broker holds for a device: its last picture, health and state,
// and the run's presence.
void PublishFor(std::uint32_t dataId, const Json::Value& document, Published& published,
                const MemberDescription& members = Shipped()) {
    const MqttSettings settings = Settings();
    const DevicePoints points = PointsOf(members, document, dataId);
    // The pick's result is not needed, but the call is: the last picture is made of the values the
    // filter has let through, and a new filter's first pick takes every member and alarm. It
    // therefore has to come before LastPayload.
    DeadbandFilter filter(members, settings.deadbandPercent, settings.heartbeatSeconds);
    filter.Pick(points);
    // Plain assignment by topic: a second call for the same device replaces its picture, which the
    // test of quoted names uses to take a member away. Calls for different devices add their own
    // topics and share only the presence topic.
    published[TopicOf(settings.prefix, dataId, DeviceTopic::Last)] = LastPayload(points, filter);
    published[TopicOf(settings.prefix, dataId, DeviceTopic::State)] = "online";
    published[PresenceTopic(settings.prefix)] = "online";
    // Written by hand, so its keys must match those the health templates read, or the checker
    // reports a missing member. The text 0.971 must stay in it as it is: two cases of the checker
    // test search for it and replace it with null.
    published[DeviceHealthTopic(settings.prefix, dataId)] =
        R"({"dataId":)" + std::to_string(dataId) +
        R"(,"slave":1,"line":"bay1","online":true,"lastCycle":"2026-12-17T05:20:01Z",)"
        R"("lastCycleSeconds":0.412,"cyclesCompleted":120,"cyclesFailed":3,)"
        R"("consecutiveFailures":0,"lastError":"","lineBusyShare":0.971})";
}

// The document decides what is announced, since a described member it lacks gets no component. The
// last argument is the program's version, which comes out as the origin's sw.
std::string ConfigOf(std::uint32_t dataId, const Json::Value& document) {
    return DiscoveryConfig(Shipped(), PointsOf(Shipped(), document, dataId), Device(dataId),
                           Settings(), "1.0.0");
}

// Both configs go to the checker in one call, because unique ids must differ across the whole site
// and not just within one device. The two documents are the same, so only the data id can keep the
// entities apart.
TEST(DiscoveryConfig, TwoMonitorsPassTheChecker) {
    const Json::Value document = DocumentOf(Shipped());
    Published published;
    PublishFor(17, document, published);
    PublishFor(18, document, published);
    const std::vector<std::string> faults =
        CheckDiscoveryConfigs({ConfigOf(17, document), ConfigOf(18, document)}, published);
    // The streamed part of a gtest expectation is evaluated only when it fails, so front() is not
    // called on an empty list here. The same holds for the like lines below.
    EXPECT_TRUE(faults.empty()) << faults.front();
}

TEST(DiscoveryConfig, EveryDescribedSensorAndAlarmAndTheHealthAreComponents) {
    const Json::Value document = DocumentOf(Shipped());
    const Json::Value config = Parse(ConfigOf(17, document));
    const Json::Value& components = config["cmps"];
    // Starts from the three health sensors, then adds the members that have a class and all
    // alarms. The comparison below is of whole sets, so a component too many fails as surely as
    // one too few, and a new health sensor has to be added here.
    std::set<std::string> expected = {"last_cycle", "consecutive_failures", "line_busy_share"};
    for (const MemberMeaning& member : Shipped().Members()) {
        if (!member.haClass.empty()) expected.insert(member.id);
    }
    for (const AlarmMeaning& alarm : Shipped().Alarms()) expected.insert(alarm.id);
    const std::vector<std::string> keys = components.getMemberNames();
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), expected);
    for (const std::string& key : keys) {
        EXPECT_EQ(components[key]["uniq_id"].asString(), "drvhost_17_" + key);
    }
    // A member the document lacks is left out rather than announced empty.
    Json::Value without = document;
    // The document is keyed by the device's name for the member, the components by its id:
    // removing 环境温度 must take away temperature.
    without.removeMember("环境温度");
    EXPECT_FALSE(Parse(ConfigOf(17, without))["cmps"].isMember("temperature"));
}

TEST(DiscoveryConfig, EachEntityHasItsClassUnitAndStateClass) {
    // Kept const on purpose of the checks below: on a const value, operator[] gives null for a
    // missing key, while on a mutable one it would insert the key and make isMember true.
    const Json::Value config = Parse(ConfigOf(17, DocumentOf(Shipped())));
    const struct {
        const char* key;
        const char* platform;
        const char* deviceClass;  // "": none
        const char* unit;
        const char* stateClass;
        const char* category;
        const char* name;
    } kCases[] = {
        {"feed_a_ua", "sensor", "voltage", "V", "measurement", "", "Feed A phase a voltage"},
        {"feed_b_uca", "sensor", "voltage", "V", "measurement", "", "Feed B line voltage ca"},
        {"feed_b_ic", "sensor", "current", "A", "measurement", "", "Feed B phase c current"},
        {"feed_a_psum", "sensor", "power", "W", "measurement", "", "Feed A total active power"},
        {"feed_b_qa", "sensor", "reactive_power", "var", "measurement", "",
         "Feed B phase a reactive power"},
        {"feed_a_pfc", "sensor", "power_factor", "", "measurement", "",
         "Feed A phase c power factor"},
        {"feed_b_freq", "sensor", "frequency", "Hz", "measurement", "", "Feed B frequency"},
        {"temperature", "sensor", "temperature", "°C", "measurement", "", "Ambient temperature"},
        {"humidity", "sensor", "humidity", "%", "measurement", "", "Ambient humidity"},
        {"breaker_a", "sensor", "enum", "", "", "", "Feed A main breaker state"},
        {"sys_alarm", "sensor", "enum", "", "", "", "System alarm state"},
        {"breaker_b_open", "binary_sensor", "problem", "", "", "", "Feed B main breaker open"},
        {"spd_switch_a_alarm", "binary_sensor", "problem", "", "", "",
         "Feed A surge protector switch alarm"},
        {"last_cycle", "sensor", "timestamp", "", "", "diagnostic", "Last cycle"},
        {"consecutive_failures", "sensor", "", "", "measurement", "diagnostic",
         "Consecutive failures"},
        {"line_busy_share", "sensor", "", "%", "measurement", "diagnostic", "Line busy share"},
    };
    for (const auto& c : kCases) {
        // A key the component lacks reads as null, and null as a string is "", so an empty column
        // in the table means the key is absent or empty. A component missing altogether fails on
        // its platform, which is never empty in the table.
        const Json::Value& component = config["cmps"][c.key];
        EXPECT_EQ(component["p"].asString(), c.platform) << c.key;
        EXPECT_EQ(component["dev_cla"].asString(), c.deviceClass) << c.key;
        EXPECT_EQ(component["unit_of_meas"].asString(), c.unit) << c.key;
        // Tells an absent unit from an empty one, which the comparison above cannot. A power
        // factor, for one, must have no unit_of_meas key at all, not a blank unit.
        EXPECT_EQ(component.isMember("unit_of_meas"), *c.unit != '\0') << c.key;
        EXPECT_EQ(component["stat_cla"].asString(), c.stateClass) << c.key;
        EXPECT_EQ(component["ent_cat"].asString(), c.category) << c.key;
        EXPECT_EQ(component["name"].asString(), c.name) << c.key;
    }
    // Identity words and members without a class are not sensors.
    for (const char* key : {"hw_code", "sw_version", "serial_hi", "serial_lo", "u_unbal_a"}) {
        EXPECT_FALSE(config["cmps"].isMember(key)) << key;
    }
    // Every text a state can take, those the device seldom sends too, in English.
    const Json::Value& options = config["cmps"]["breaker_b"]["options"];
    // Stops the test if the count is off, so the fixed positions below are read only from a list
    // of the expected length. The order is that of the device's texts in the description: normal,
    // alarm, not enabled, open, invalid.
    ASSERT_EQ(options.size(), 5u);
    EXPECT_EQ(options[2].asString(), "not enabled");
    EXPECT_EQ(options[4].asString(), "invalid");
}

// Entities and state texts in English: the template maps each of the
// device's texts to its label, quotes and backslashes in either kept; a
// description without labels names them by the device's own texts.
TEST(DiscoveryConfig, EntitiesAndStateTextsInEnglishWhereTheDescriptionGivesThem) {
    const Json::Value config = Parse(ConfigOf(17, DocumentOf(Shipped())));
    // The map is looked up with get and no default, so a text it does not list gives None instead
    // of an error. The unlisted case in the table below relies on this and expects an empty text.
    EXPECT_EQ(config["cmps"]["breaker_a"]["val_tpl"].asString(),
              "{{ {'正常': 'normal', '告警': 'alarm', '未启用': 'not enabled', '分闸': 'open', "
              "'无效值': 'invalid'}.get(value_json['members']['breaker_a']) }}");

    MemberMeaning odd;
    odd.name = "开关";
    odd.id = "odd";
    odd.quantity = "q";
    odd.haClass = "enum";
    // The second text holds an apostrophe and a single backslash. Both have a meaning inside the
    // template's single-quoted strings, so they must be escaped there, yet come out unchanged in
    // the JSON options.
    odd.options = {"正常", "it's \\ 分"};
    // Takes its copy of the member before the label and labels are set, so it has none. Moving
    // this below those two assignments would make both descriptions labelled and the last case
    // meaningless.
    const MemberDescription bare({odd}, {{"告警", "odd_alarm"}});
    odd.label = "Main switch";
    odd.labels = {"normal", "operator's \\ open"};
    const MemberDescription labelled({odd}, {{"告警", "odd_alarm", "Switch alarm"}});
    const struct {
        const char* what;
        const MemberDescription& members;
        const char* value;  // the device's text in the document
        const char* name;
        const char* alarmName;
        std::vector<std::string> options;
        const char* shown;  // the value the template gives: "" for none
    } kCases[] = {
        {"labelled",
         labelled,
         "it's \\ 分",
         "Main switch",
         "Switch alarm",
         {"normal", "operator's \\ open"},
         "operator's \\ open"},
        {"labelled, a text not listed",
         labelled,
         "别的",
         "Main switch",
         "Switch alarm",
         {"normal", "operator's \\ open"},
         ""},
        {"without labels", bare, "正常", "开关", "告警", {"正常", "it's \\ 分"}, "正常"},
    };
    for (const auto& c : kCases) {
        Json::Value document(Json::objectValue);
        document["开关"] = c.value;
        document["AlertArray"]["告警"] = false;
        const std::string text = DiscoveryConfig(c.members, PointsOf(c.members, document, 3),
                                                 Device(3), Settings(), "1");
        // Held in a variable because the sensor below is a reference into it; taking that
        // reference straight from the parse result would leave it dangling.
        const Json::Value parsed = Parse(text);
        const Json::Value& sensor = parsed["cmps"]["odd"];
        EXPECT_EQ(sensor["name"].asString(), c.name) << c.what;
        EXPECT_EQ(parsed["cmps"]["odd_alarm"]["name"].asString(), c.alarmName) << c.what;
        std::vector<std::string> options;
        for (const Json::Value& option : sensor["options"]) options.push_back(option.asString());
        EXPECT_EQ(options, c.options) << c.what;
        // The checker reads the template as Home Assistant would and finds
        // the value it gives among the options.
        Published published;
        PublishFor(3, document, published, c.members);
        // No fault is expected for the unlisted text either: the template then gives no value,
        // which the checker accepts, where a raw text outside the options would be reported.
        const std::vector<std::string> faults = CheckDiscoveryConfigs({text}, published);
        EXPECT_TRUE(faults.empty()) << c.what << ": " << faults.front();
        const std::string shown = discovery_test::TemplateText(sensor["val_tpl"].asString(),
                                                               published.at("plant/4/3/last"));
        EXPECT_EQ(shown, c.shown) << c.what;
    }
}

// Two sites with monitors of one data id keep them apart: the site id, made
// safe for an id, starts the object id, the config topic and every unique id.
TEST(DiscoveryConfig, TheSiteIdKeepsSitesApart) {
    // Each byte outside the letters, digits, underscore and hyphen becomes one underscore. In
    // "Halle Süd.3" the space gives one, the ü two, as it takes two bytes in UTF-8, and the dot
    // one: Halle_S__d_3. An empty site adds neither text nor separator, so the id is drvhost_17.
    const struct {
        std::string site;
        std::string objectId;
    } kCases[] = {
        {"A", "drvhost_A_17"},
        {"bay-7_x", "drvhost_bay-7_x_17"},
        {"Halle Süd.3", "drvhost_Halle_S__d_3_17"},
        {"", "drvhost_17"},
    };
    for (const auto& c : kCases) {
        MqttSettings settings = Settings();
        settings.site = c.site;
        const Json::Value config = Parse(DiscoveryConfig(
            Shipped(), PointsOf(Shipped(), DocumentOf(Shipped()), 17), Device(17), settings, "1"));
        EXPECT_EQ(Compact(config["dev"]["ids"]), "[\"" + c.objectId + "\"]") << c.site;
        EXPECT_EQ(DiscoveryConfigTopic("ha", c.site, 17), "ha/device/" + c.objectId + "/config");
        // Without this, a config lacking cmps would give no member names, and the loop below would
        // pass without checking anything.
        ASSERT_TRUE(config["cmps"].isObject()) << c.site;
        for (const std::string& key : config["cmps"].getMemberNames()) {
            EXPECT_EQ(config["cmps"][key]["uniq_id"].asString(), c.objectId + "_" + key) << c.site;
        }
    }
}

TEST(DiscoveryConfig, DeviceOriginAndAvailability) {
    const Json::Value config = Parse(ConfigOf(17, DocumentOf(Shipped())));
    const Json::Value& dev = config["dev"];
    EXPECT_EQ(Compact(dev["ids"]), R"(["drvhost_17"])");
    EXPECT_EQ(dev["name"].asString(), "monitor 17");
    EXPECT_EQ(dev["mdl"].asString(), "qk52v_dr");
    // Widened to long long before multiplying: 4660 * 65536 would still fit a 32-bit int, but a
    // high word of 32768 or more would not. The expected text is 305419896.
    EXPECT_EQ(dev["sn"].asString(), std::to_string(static_cast<long long>(kSerialHigh) * 65536 +
                                                   static_cast<long long>(kSerialLow)));
    // The constants are doubles, as the document holds them, and to_string of a double would write
    // 82.000000. The cast gives the expected whole number, 82.
    EXPECT_EQ(dev["hw"].asString(), std::to_string(static_cast<int>(kHardware)));
    EXPECT_EQ(dev["sw"].asString(), std::to_string(static_cast<int>(kSoftware)));
    EXPECT_FALSE(dev.isMember("mf"));
    EXPECT_EQ(config["o"]["name"].asString(), "drvhost");
    EXPECT_EQ(config["o"]["sw"].asString(), "1.0.0");
    // The order of the list counts in this comparison: the run's presence first, then the device's
    // own state. With avty_mode all, Home Assistant shows an entity as available only while both
    // say online, so either a stopped run or a silent device makes it unavailable.
    EXPECT_EQ(Compact(config["avty"]),
              R"([{"pl_avail":"online","pl_not_avail":"offline","t":"plant/4/presence"},)"
              R"({"pl_avail":"online","pl_not_avail":"offline","t":"plant/4/17/state"}])");
    EXPECT_EQ(config["avty_mode"].asString(), "all");
    // Read by their ids from the retained last picture.
    EXPECT_EQ(config["cmps"]["feed_a_ua"]["stat_t"].asString(), "plant/4/17/last");
    EXPECT_EQ(config["cmps"]["feed_a_ua"]["val_tpl"].asString(),
              "{{ value_json['members']['feed_a_ua'] }}");
    // An alarm is a JSON boolean, which a template would print as True or False in Python's
    // manner. The condition writes the lower-case words out instead.
    EXPECT_EQ(config["cmps"]["breaker_b_open"]["val_tpl"].asString(),
              "{{ 'true' if value_json['alarms']['breaker_b_open'] else 'false' }}");
    EXPECT_EQ(config["cmps"]["last_cycle"]["stat_t"].asString(), "plant/4/17/health");
    EXPECT_EQ(DiscoveryConfigTopic("ha", "", 17), "ha/device/drvhost_17/config");
    EXPECT_EQ(DiscoveryStatusTopic("ha"), "ha/status");
    // Without the identity words the device block goes without them.
    Json::Value bare(Json::objectValue);
    bare["环境温度"] = 21.5;
    const Json::Value sparse = Parse(ConfigOf(17, bare));
    for (const char* key : {"sn", "sw", "hw"}) EXPECT_FALSE(sparse["dev"].isMember(key)) << key;
    // A document that is not a JSON object, here a plain string, gives an empty text rather than a
    // config without components.
    EXPECT_EQ(DiscoveryConfig(Shipped(), PointsOf(Shipped(), Json::Value("x"), 17), Device(17),
                              Settings(), "1"),
              "");
}

TEST(DiscoveryConfig, NamesWithQuotesStayNamesAndTheTemplatesReadTheIds) {
    MemberMeaning odd;
    // Quotes and a backslash in a name must survive as JSON text, but they need no escaping in the
    // template, since that looks the value up by the id odd.
    odd.name = "it's \\ 'odd'";
    odd.id = "odd";
    odd.quantity = "q";
    odd.unit = "V";
    odd.haClass = "voltage";
    const MemberDescription members({odd}, {{"a \"quoted\" 'alarm'", "quoted_alarm"}});
    Json::Value document(Json::objectValue);
    document[odd.name] = 230.5;
    document["AlertArray"]["a \"quoted\" 'alarm'"] = false;
    const std::string config =
        DiscoveryConfig(members, PointsOf(members, document, 3), Device(3), Settings(), "1");
    EXPECT_EQ(Parse(config)["cmps"]["odd"]["name"].asString(), odd.name);
    Published published;
    PublishFor(3, document, published, members);
    const std::vector<std::string> faults = CheckDiscoveryConfigs({config}, published);
    EXPECT_TRUE(faults.empty()) << faults.front();
    // The same member missing from the last picture is a fault the checker names.
    Json::Value other = document;
    // Only the published picture changes; the config was built earlier and still announces the
    // member. Its template now reads an id the picture lacks, and that must be the one fault, with
    // the alarm still in order.
    other.removeMember(odd.name);
    PublishFor(3, other, published, members);
    EXPECT_EQ(CheckDiscoveryConfigs({config}, published).size(), 1u);
}

// Breaks a good config (and what was published) and expects the checker to
// name the fault.
TEST(DiscoveryChecker, CatchesEachBrokenRule) {
    using Break = std::function<void(Json::Value & config, Published & published)>;
    // Returns a break that removes one top-level key. It keeps the pointer, not the text, which is
    // enough for string literals.
    const auto drop = [](const char* key) {
        return [key](Json::Value& config, Published&) { config.removeMember(key); };
    };
    // A null value means the key is to be removed, so a break made this way cannot set a key to
    // JSON null. The inner lambda captures by copy because it runs long after this call: the value
    // is usually a temporary, and a captured reference to it would dangle.
    const auto inComponent = [](const char* component, const char* key, const Json::Value& value) {
        return [=](Json::Value& config, Published&) {
            if (value.isNull()) {
                config["cmps"][component].removeMember(key);
            } else {
                config["cmps"][component][key] = value;
            }
        };
    };
    // Lacks pl_not_avail, so the list has the right shape and only its entry is incomplete. That
    // reaches the check of the entry instead of the one for a missing list.
    Json::Value avtyBroken = Parse(R"([{"t":"plant/4/presence","pl_avail":"online"}])");
    const struct {
        const char* what;
        Break broken;
        const char* fault;  // a part of the fault; "": none
    } kCases[] = {
        {"unchanged", [](Json::Value&, Published&) {}, ""},
        {"~ and a relative state topic",
         [](Json::Value& config, Published&) {
             // Home Assistant replaces a leading ~ with this base topic, so ~/last becomes
             // plant/4/17/last, the topic the config named before. The case shows the checker
             // accepts the short form; a later one uses it without a base.
             config["~"] = "plant/4/17";
             config["cmps"]["feed_a_ua"]["stat_t"] = "~/last";
         },
         ""},
        {"no dev", drop("dev"), "has no dev object"},
        {"no dev ids", [](Json::Value& c, Published&) { c["dev"].removeMember("ids"); },
         "dev has no ids"},
        {"no dev name", [](Json::Value& c, Published&) { c["dev"].removeMember("name"); },
         "dev has no name"},
        {"no origin", drop("o"), "has no o with a name"},
        {"no components", drop("cmps"), "has no cmps"},
        {"a light", inComponent("feed_a_ua", "p", "light"), "p is not sensor or binary_sensor"},
        {"a unique id not ASCII", inComponent("feed_a_ua", "uniq_id", "drvhost_17_电压"),
         "uniq_id is not made of [a-zA-Z0-9_-]"},
        {"a unique id twice", inComponent("feed_a_ub", "uniq_id", "drvhost_17_feed_a_ua"),
         "uniq_id drvhost_17_feed_a_ua is not unique in the site"},
        {"a component key not ASCII",
         [](Json::Value& c, Published&) { c["cmps"]["电压"] = c["cmps"]["feed_a_ua"]; },
         "component 电压: key is not made of"},
        {"no state topic", inComponent("feed_a_ua", "stat_t", Json::Value()), "has no stat_t"},
        {"~ not given", inComponent("feed_a_ua", "stat_t", "~/last"), "uses ~ and no ~ is given"},
        {"no template", inComponent("feed_a_ua", "val_tpl", Json::Value()), "has no val_tpl"},
        {"a template without the payload", inComponent("feed_a_ua", "val_tpl", "{{ value }}"),
         "names no member of value_json"},
        {"a template naming no member",
         inComponent("feed_a_ua", "val_tpl", "{{ value_json['members']['feed_a_ud'] }}"),
         "val_tpl reads members.feed_a_ud, which plant/4/17/last does not hold"},
        {"a health member that is not there",
         inComponent("last_cycle", "val_tpl", "{{ value_json.lastcycle }}"),
         "val_tpl reads lastcycle"},
        {"kilovolts", inComponent("feed_a_ua", "unit_of_meas", "kV"),
         "class voltage with unit \"kV\" is not a known pair"},
        {"a power factor in percent", inComponent("feed_a_pfa", "unit_of_meas", "%"),
         "class power_factor with unit \"%\" is not a known pair"},
        {"an enum without options", inComponent("breaker_a", "options", Json::Value()),
         "an enum sensor has no options"},
        {"an enum with a unit", inComponent("breaker_a", "unit_of_meas", "V"),
         "class enum with unit \"V\" is not a known pair"},
        {"an enum missing a text", inComponent("breaker_a", "options", Parse(R"(["正常"])")),
         "is not among the options"},
        {"a state read as the device's text beside English options",
         inComponent("breaker_a", "val_tpl", "{{ value_json['members']['breaker_a'] }}"),
         "value 无效值 is not among the options"},
        {"options on a number", inComponent("feed_a_ua", "options", Parse(R"(["1"])")),
         "options on a sensor that is not enum"},
        {"a state class on an enum", inComponent("breaker_a", "stat_cla", "measurement"),
         "state class on a enum sensor"},
        {"a state class on a timestamp", inComponent("last_cycle", "stat_cla", "measurement"),
         "state class on a timestamp sensor"},
        {"a state class on a text",
         inComponent("feed_a_ua", "val_tpl", "{{ value_json['local'] }}"),
         "state class on a value that is not a number"},
        {"no class outside diagnostics", inComponent("feed_a_ua", "dev_cla", Json::Value()),
         "a sensor without a class is a diagnostic with % or no unit"},
        {"a diagnostic in seconds", inComponent("consecutive_failures", "unit_of_meas", "s"),
         "a sensor without a class is a diagnostic with % or no unit"},
        {"a binary sensor with a unit", inComponent("breaker_a_open", "unit_of_meas", "V"),
         "a binary sensor has a unit"},
        {"no availability", drop("avty"), "avty is not a list"},
        {"availability any", [](Json::Value& c, Published&) { c["avty_mode"] = "any"; },
         "avty_mode is not all"},
        {"an availability entry short",
         [avtyBroken](Json::Value& c, Published&) { c["avty"] = avtyBroken; },
         "an avty entry is not {t, pl_avail, pl_not_avail}"},
        {"health not published", [](Json::Value&, Published& p) { p.erase("plant/4/17/health"); },
         "topic plant/4/17/health is not published"},
        {"state not published", [](Json::Value&, Published& p) { p.erase("plant/4/17/state"); },
         "topic plant/4/17/state is not published"},
        {"state saying something else",
         [](Json::Value&, Published& p) { p["plant/4/17/state"] = "up"; },
         "availability plant/4/17/state says \"up\""},
        {"a busy share not known yet",
         [](Json::Value&, Published& p) {
             std::string& health = p["plant/4/17/health"];
             // The 5 is the length of 0.971, leaving "lineBusyShare":null in the payload. If the
             // number were not in the text, find would give npos and replace would throw, so a
             // changed health payload cannot slip past here.
             health.replace(health.find("0.971"), 5, "null");
         },
         ""},
        {"a busy share not known yet, the template failing on it",
         [](Json::Value& c, Published& p) {
             std::string& health = p["plant/4/17/health"];
             health.replace(health.find("0.971"), 5, "null");
             // Arithmetic straight on the value, with no provision for null. The case before
             // leaves the generated template in place and expects no fault on the same payload, so
             // the pair shows that the template makes the difference.
             c["cmps"]["line_busy_share"]["val_tpl"] =
                 "{{ (value_json.lineBusyShare * 100) | round(1) }}";
         },
         "a null value that the template does not make unknown"},
        {"a last picture that is not JSON",
         [](Json::Value&, Published& p) { p["plant/4/17/last"] = "{"; },
         "the payload on plant/4/17/last is not a JSON object"},
    };
    const Json::Value document = DocumentOf(Shipped());
    for (const auto& c : kCases) {
        // Config and published topics are built anew for each case, as the breaks change them in
        // place and would otherwise add up.
        Json::Value config = Parse(ConfigOf(17, document));
        Published published;
        PublishFor(17, document, published);
        c.broken(config, published);
        const std::vector<std::string> faults = CheckDiscoveryConfigs({Compact(config)}, published);
        // An empty fault marks a case that must pass with no faults at all. These guard against a
        // checker that complains about everything, which the other cases alone would not notice.
        if (*c.fault == '\0') {
            EXPECT_TRUE(faults.empty()) << c.what << ": " << faults.front();
            continue;
        }
        bool named = false;
        // One break may cause several faults, so it is enough that one of them contains the
        // expected part. The match is on a part of the text, which leaves the wording around it
        // free to change.
        for (const std::string& fault : faults) {
            named = named || fault.find(c.fault) != std::string::npos;
        }
        EXPECT_TRUE(named) << c.what << ": " << (faults.empty() ? "no fault" : faults.front());
    }
    // Valid JSON but an array, so the checker must stop at the config itself. The whole list is
    // compared here: just one fault, and none about topics, although nothing is published.
    EXPECT_EQ(CheckDiscoveryConfigs({"[1]"}, {}),
              std::vector<std::string>{"config: is not a JSON object"});
}

}  // namespace
}  // namespace drvhost
