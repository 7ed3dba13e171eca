// The energy counters on the /metrics page (active energy in joules and
// reactive in varh by direction, and the skipped seconds) and in the
// device's JSON, for an online and an offline device alike.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "tests/drvhost/web/web_state.h"
#include "tools/drvhost/web/api_json.h"
#include "tools/drvhost/web/metrics_text.h"

namespace drvhost {
namespace {

// The values of the page's samples of `name` whose labels hold every one of
// `labels`.
std::vector<std::string> Samples(const std::string& page, const std::string& name,
                                 const std::vector<std::string>& labels) {
    // Keeps the lines that start with the name, cuts out the text between the braces, and requires
    // every wanted label in it. The values come back as printed, in page order.
    std::vector<std::string> values;
    std::istringstream lines(page);
    std::string line;
    while (std::getline(lines, line)) {
        // The brace right after the name rules out longer names that begin alike, and also the
        // HELP and TYPE lines, which start with a hash.
        if (line.rfind(name + "{", 0) != 0) continue;
        // Searched from the end, so a closing brace inside a label's value does not cut the set
        // short.
        const std::size_t close = line.rfind("} ");
        if (close == std::string::npos) continue;
        // For the name m and the line m{a="1"} 5, close is 7, and the 5 characters from index 2
        // are a="1".
        const std::string set = line.substr(name.size() + 1, close - name.size() - 1);
        bool all = true;
        for (const std::string& label : labels) {
            // Commas are put around both sides so that a label matches only as a whole: phase="a"
            // is not found inside other_phase="a".
            all = all && ("," + set + ",").find("," + label + ",") != std::string::npos;
        }
        if (all) values.push_back(line.substr(close + 2));
    }
    return values;
}

// Gives both devices the same counters. The snapshot and its points are copied before the change
// and the copy is put in the map, as the points are held as const.
SiteState WithEnergy() {
    SiteState state = TwoDeviceState();
    for (const std::uint32_t dataId : {101u, 102u}) {
        auto snapshot = std::make_shared<DeviceSnapshot>(*state.snapshots.at(dataId));
        auto points = std::make_shared<DevicePoints>(*snapshot->points);
        // One active counter (false) and one reactive (true); the two numbers after the flag are
        // the imported and exported amounts, in Wh or varh.
        points->energy.counters = {{"feed_a_pa", "A", "a", false, 2.5, 0.25, 2701},
                                   {"feed_b_qsum", "B", "total", true, 12.5, 0, -120}};
        points->energy.skippedSeconds = 42;
        snapshot->points = points;
        state.snapshots[dataId] = snapshot;
    }
    return state;
}

TEST(MetricsEnergy, CountersByDirectionForOnlineAndOfflineDevices) {
    const std::string page = MetricsText(WithEnergy(), MemberDescription());
    for (const char* dataId : {"data_id=\"101\"", "data_id=\"102\""}) {
        // Active energy is held in Wh and shown in joules: 2.5 * 3600 = 9000 and 0.25 * 3600 =
        // 900. Reactive energy keeps its unit, so 12.5 stays 12.5, and an export of zero still has
        // its sample.
        const struct {
            const char* name;
            std::vector<std::string> labels;
            const char* value;
        } cases[] = {
            {"drvhost_active_energy_joules_total",
             {dataId, "feed=\"A\"", "phase=\"a\"", "direction=\"import\""},
             "9000"},
            {"drvhost_active_energy_joules_total",
             {dataId, "feed=\"A\"", "phase=\"a\"", "direction=\"export\""},
             "900"},
            {"drvhost_reactive_energy_varh_total",
             {dataId, "feed=\"B\"", "phase=\"total\"", "direction=\"import\""},
             "12.5"},
            {"drvhost_reactive_energy_varh_total",
             {dataId, "feed=\"B\"", "phase=\"total\"", "direction=\"export\""},
             "0"},
            {"drvhost_energy_skipped_seconds_total", {dataId}, "42"},
        };
        for (const auto& each : cases) {
            // Comparing with a list of one value also fails when the sample is missing or appears
            // twice.
            EXPECT_EQ(Samples(page, each.name, each.labels), std::vector<std::string>{each.value})
                << each.name << " " << dataId;
        }
    }
    for (const char* family :
         {"drvhost_active_energy_joules_total", "drvhost_reactive_energy_varh_total",
          "drvhost_energy_skipped_seconds_total"}) {
        EXPECT_NE(page.find(std::string("\n# TYPE ") + family + " counter\n"), std::string::npos)
            << family;
    }
    // A device without power points has no energy series.
    const std::string none = MetricsText(TwoDeviceState(), MemberDescription());
    // Not even a HELP or TYPE line may mention it, as the bare word is searched for.
    EXPECT_EQ(none.find("energy"), std::string::npos);
}

TEST(MetricsEnergy, TheDeviceJsonCarriesTheCountersWithTheirUnits) {
    for (const std::uint32_t dataId : {101u, 102u}) {
        Json::Value device;
        // Asserted, not expected: the checks below mean nothing if the device was not written.
        ASSERT_TRUE(DeviceJson(WithEnergy(), MemberDescription(), dataId, device));
        const Json::Value& energy = device["energy"];
        EXPECT_EQ(energy["skippedSeconds"].asDouble(), 42) << dataId;
        ASSERT_EQ(energy["counters"].size(), 2u) << dataId;
        const Json::Value& active = energy["counters"][0];
        EXPECT_EQ(active["power"], "feed_a_pa");
        EXPECT_EQ(active["feed"], "A");
        EXPECT_EQ(active["phase"], "a");
        EXPECT_EQ(active["unit"], "Wh");
        // The JSON keeps the counter's own Wh, so 2.5 here is the 9000 joules of the metrics page.
        EXPECT_EQ(active["imported"], 2.5);
        EXPECT_EQ(active["exported"], 0.25);
        EXPECT_EQ(energy["counters"][1]["unit"], "varh");
    }
    Json::Value bare;
    ASSERT_TRUE(DeviceJson(TwoDeviceState(), MemberDescription(), 101, bare));
    // The key itself has to be absent; an empty object or a null would fail here.
    EXPECT_FALSE(bare.isMember("energy"));
}

}  // namespace
}  // namespace drvhost
