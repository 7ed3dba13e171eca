// The energy counters on the broker: the retained last picture carries them
// in kWh and kvarh, the points messages do not, and Home Assistant's
// discovery makes of each an energy dashboard's sensor reading that picture.
#include <json/reader.h>

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/discovery_checker.h"
#include "tools/drvhost/config/mqtt_topics.h"
#include "tools/drvhost/points/energy_counters.h"
#include "tools/drvhost/publish/deadband_filter.h"
#include "tools/drvhost/publish/discovery_config.h"
#include "tools/drvhost/publish/points_payload.h"

namespace drvhost {
namespace energy_publish_test {

// The names must match the document keys that CountedPoints sets. The ids and labels come back in
// what the tests expect: feed_a_pa gives feed_a_pa_energy_import and feed_a_pa_energy_export, and
// the label's "power" turns into "energy imported" or "energy exported".
const char kDescription[] = R"(members:
  - {name: "A-pa", id: feed_a_pa, label: Feed A phase a active power, quantity: active power,
     unit: W, feed: A, phase: a, ha_class: power}
  - {name: "B-qsum", id: feed_b_qsum, label: Feed B total reactive power,
     quantity: reactive power, unit: var, feed: B, phase: total, ha_class: reactive_power}
)";

// Uses EXPECT because gtest's ASSERT macros need a function returning void; on malformed text the
// test is marked failed but still runs on with the value.
Json::Value Parse(const std::string& text) {
    Json::Value value;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, value)) << text;
    return value;
}

// Two cycles a second apart: 3,600 W and -1,800 var for that second.
DevicePoints CountedPoints(const MemberDescription& members) {
    Json::Value document(Json::objectValue);
    document["A-pa"] = 3600;
    document["B-qsum"] = -1800;
    // One object for both cycles, since energy is power over the time between two calls.
    EnergyCounters counters(3);
    DevicePoints points;
    for (int second = 0; second < 2; ++second) {
        points = BuildPoints(std::make_shared<const Json::Value>(document), members, 17, 1,
                             1798923020 + second);
        // Both clocks step by one second together. The first call has no earlier time to count
        // from, so only the second adds energy.
        counters.Advance(points, {static_cast<double>(second), (1798923020 + second) * 1000LL});
    }
    // Set after the loop, because each BuildPoints result replaces the whole of points.
    points.energy = counters.Totals();
    return points;
}

MqttSettings Settings() {
    MqttSettings settings;
    settings.brokers.push_back(MqttBroker{"b"});
    settings.prefix = "plant/4";
    settings.discovery = true;
    settings.discoveryPrefix = "ha";
    return settings;
}

TEST(EnergyPublish, TheLastPictureCarriesTheCountersInKilowattHoursAndPointsMessagesDoNot) {
    const MemberDescription members = ReadMemberDescription(kDescription, "t.yaml");
    const DevicePoints points = CountedPoints(members);
    DeadbandFilter filter(members, 1, 60);
    const std::string message = PointsPayload(points, filter.Pick(points));
    // Searches the raw text, so a key or id holding the word at any depth fails,
    // energySkippedSeconds included.
    EXPECT_EQ(message.find("energy"), std::string::npos) << message;
    const Json::Value last = Parse(LastPayload(points, filter));
    // 3600 W for 1 s is 3600 Ws, or 1 Wh, which is 0.001 kWh.
    EXPECT_DOUBLE_EQ(last["energy"]["feed_a_pa_energy_import"].asDouble(), 0.001);
    // JsonCpp's equality compares types as well, so a missing counter (null) or a zero written as
    // 0.0 would fail here.
    EXPECT_EQ(last["energy"]["feed_a_pa_energy_export"], 0);
    EXPECT_EQ(last["energy"]["feed_b_qsum_energy_import"], 0);
    // -1800 var for 1 s is 0.5 varh; the negative sign selects the export counter, which itself
    // counts upwards, to 0.0005 kvarh.
    EXPECT_DOUBLE_EQ(last["energy"]["feed_b_qsum_energy_export"].asDouble(), 0.0005);
    EXPECT_EQ(last["energySkippedSeconds"], 0);
    // Two members with two directions each.
    EXPECT_EQ(last["energy"].size(), 4u);
    // A device without powers has no energy in its picture.
    const DevicePoints bare = BuildPoints(std::make_shared<const Json::Value>(Json::objectValue),
                                          members, 17, 1, 1798923020);
    // The key has to be left out altogether; an empty object would fail.
    EXPECT_FALSE(Parse(LastPayload(bare, filter)).isMember("energy"));
}

TEST(EnergyPublish, DiscoveryGivesEachCounterAnEnergyDashboardSensor) {
    const MemberDescription members = ReadMemberDescription(kDescription, "t.yaml");
    const DevicePoints points = CountedPoints(members);
    const MqttSettings settings = Settings();
    const std::string text =
        DiscoveryConfig(members, points, {17, "qk52v_dr", "monitor 17"}, settings, "1.0.0");
    const Json::Value components = Parse(text)["cmps"];
    const std::string last = TopicOf(settings.prefix, 17, DeviceTopic::Last);
    const struct {
        const char* id;
        const char* name;
        const char* deviceClass;  // null: none
        const char* unit;
    } cases[] = {
        {"feed_a_pa_energy_import", "Feed A phase a active energy imported", "energy", "kWh"},
        {"feed_a_pa_energy_export", "Feed A phase a active energy exported", "energy", "kWh"},
        {"feed_b_qsum_energy_import", "Feed B total reactive energy imported", nullptr, "kvarh"},
        {"feed_b_qsum_energy_export", "Feed B total reactive energy exported", nullptr, "kvarh"},
    };
    for (const auto& each : cases) {
        // On a const value JsonCpp returns null for an unknown key, so a sensor left out shows up
        // as failed comparisons below, not as a crash.
        const Json::Value& sensor = components[each.id];
        EXPECT_EQ(sensor["p"], "sensor") << each.id;
        EXPECT_EQ(sensor["name"], each.name) << each.id;
        EXPECT_EQ(sensor["uniq_id"], std::string("drvhost_17_") + each.id) << each.id;
        EXPECT_EQ(sensor["stat_t"], last) << each.id;
        EXPECT_EQ(sensor["val_tpl"], std::string("{{ value_json['energy']['") + each.id + "'] }}");
        // Home Assistant takes a fall in such a sensor for a meter reset, which is why import and
        // export are separate counters that each only rise.
        EXPECT_EQ(sensor["stat_cla"], "total_increasing") << each.id;
        EXPECT_EQ(sensor["unit_of_meas"], each.unit) << each.id;
        if (each.deviceClass != nullptr) {
            EXPECT_EQ(sensor["dev_cla"], each.deviceClass) << each.id;
        } else {
            // The reactive counters must not have the key at all, not even as null or an empty
            // string.
            EXPECT_FALSE(sensor.isMember("dev_cla")) << each.id;
        }
    }
    // The checker finds every template's value in the picture published.
    DeadbandFilter filter(members, 1, 60);
    // The pick itself is dropped; the call is made for what it leaves in the filter, which
    // LastPayload is given next.
    filter.Pick(points);
    discovery_test::Published published;
    published[last] = LastPayload(points, filter);
    // No drvhost runs in this test, so the state, presence and health payloads are put in by hand
    // next to the generated picture.
    published[TopicOf(settings.prefix, 17, DeviceTopic::State)] = "online";
    published[PresenceTopic(settings.prefix)] = "online";
    published[DeviceHealthTopic(settings.prefix, 17)] =
        R"({"lastCycle":"2026-12-17T05:20:01Z","consecutiveFailures":0,"lineBusyShare":0.9})";
    const std::vector<std::string> faults =
        discovery_test::CheckDiscoveryConfigs({text}, published);
    // gtest evaluates the streamed part only on failure, so front() is never called on an empty
    // list.
    EXPECT_TRUE(faults.empty()) << faults.front();
}

}  // namespace energy_publish_test
}  // namespace drvhost
