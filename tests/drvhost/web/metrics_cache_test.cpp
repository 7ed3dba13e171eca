// What the server keeps between requests: each device's part of /metrics and
// of /api/site, made once for a snapshot and a state of its health, is the
// text a fresh rendering gives, follows the points and the health when they
// change, and is made again only then. And the sample values written without
// printing and reading back are those the page has always had.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/drvhost/web/web_state.h"
#include "tools/drvhost/health/health_model.h"
#include "tools/drvhost/health/snapshot_store.h"
#include "tools/drvhost/web/api_json.h"
#include "tools/drvhost/web/metrics_cache.h"
#include "tools/drvhost/web/metrics_text.h"
#include "tools/drvhost/web/site_json_cache.h"

namespace drvhost {
namespace metrics_cache_test {

MemberDescription Members() {
    return MemberDescription({VoltageOfFeedAPhaseA(), BreakerOfFeedA()},
                             {{"系统总告警", "sys_alarm_alarm", "System alarm"}});
}

// A run of one line and three devices as drvhost holds it: a health model
// and a snapshot store, and the state a request is answered from taken as
// the server takes it, with or without the caches.
class CachedRun {
public:
    CachedRun() {
        health_.SetSite("hall");
        const std::size_t line = health_.AddLine("/dev/ttyUSB0", "bay1");
        for (std::uint32_t dataId : {11u, 12u, 13u}) {
            devices_.push_back(health_.AddDevice(line, dataId, static_cast<int>(dataId - 10),
                                                 dataId == 12 ? "pdu \"north\"" : ""));
        }
    }

    // Device `index` completes a cycle at `wall` with the voltage and breaker
    // text given and its alarm raised or not.
    void Cycle(std::size_t index, std::int64_t wall, double volts, const char* breaker,
               bool alarm) {
        auto document = std::make_shared<Json::Value>(Json::objectValue);
        (*document)["A路进线-A相电压"] = volts;
        (*document)["A路进线总开关状态"] = breaker;
        (*document)["AlertArray"]["系统总告警"] = alarm;
        const std::uint32_t dataId = 11 + static_cast<std::uint32_t>(index);
        auto points = std::make_shared<const DevicePoints>(
            BuildPoints(document, members_, dataId, ++seq_, wall));
        std::vector<ActiveAlarm> raised;
        if (alarm) raised.push_back({"系统总告警", 1, 0, "System alarm"});
        snapshots_.Put(dataId, wall, "{}", *document, std::move(raised), points);
        health_.CycleCompleted(devices_[index], wall, 0.3);
    }

    HealthModel& Health() { return health_; }
    std::size_t Device(std::size_t index) const { return devices_[index]; }
    const MemberDescription& Meanings() const { return members_; }

    SiteState State(bool cached) {
        SiteState state;
        state.health = health_.Snapshot(std::chrono::steady_clock::time_point{});
        state.now = 1700000100;
        for (const DeviceHealth& device : state.health.devices) {
            state.snapshots[device.dataId] = snapshots_.Get(device.dataId);
        }
        if (cached) {
            state.metricsCache = &metrics_;
            state.siteCache = &site_;
        }
        return state;
    }

    MetricsCache& Metrics() { return metrics_; }
    SiteJsonCache& Site() { return site_; }

private:
    MemberDescription members_ = Members();
    HealthModel health_;
    SnapshotStore snapshots_;
    std::vector<std::size_t> devices_;
    MetricsCache metrics_;
    SiteJsonCache site_;
    unsigned long seq_ = 0;
};

// The cached page and /api/site against fresh ones, at each step of a run.
void ExpectSameAsFresh(CachedRun& run, const char* step) {
    EXPECT_EQ(MetricsText(run.State(true), run.Meanings()),
              MetricsText(run.State(false), run.Meanings()))
        << step;
    EXPECT_EQ(SiteText(run.State(true)), JsonText(SiteJson(run.State(false)))) << step;
}

TEST(ReplyCache, GivesWhatAFreshRenderingGivesAsPointsAndHealthChange) {
    CachedRun run;
    ExpectSameAsFresh(run, "no cycle yet");
    run.Cycle(0, 1700000001, 230.12, "正常", false);
    run.Cycle(1, 1700000002, 229.5, "分闸", true);
    ExpectSameAsFresh(run, "two devices with points");
    const std::string before = MetricsText(run.State(true), run.Meanings());
    const std::string siteBefore = SiteText(run.State(true));

    run.Cycle(0, 1700000011, 231.25, "分闸", true);
    ExpectSameAsFresh(run, "device 11's next cycle");
    const std::string after = MetricsText(run.State(true), run.Meanings());
    EXPECT_NE(after, before);
    EXPECT_NE(after.find("drvhost_voltage_volts{site=\"hall\",data_id=\"11\",device=\"11\","
                         "feed=\"A\",phase=\"a\"} 231.25\n"),
              std::string::npos)
        << after;

    // Failures and going offline change the health alone: the device's
    // measurements leave the page, its entry of /api/site follows.
    run.Health().CycleFailed(run.Device(1), 5, "no reply");
    ExpectSameAsFresh(run, "a failed cycle");
    run.Health().SetOnline(run.Device(1), false);
    ExpectSameAsFresh(run, "offline");
    EXPECT_NE(SiteText(run.State(true)), siteBefore);
    run.Cycle(1, 1700000020, 228.0, "正常", false);
    ExpectSameAsFresh(run, "back");
    run.Health().SetPort(0, "/dev/ttyUSB9");
    ExpectSameAsFresh(run, "the line's port learnt");
}

TEST(ReplyCache, MakesADevicesPartOnceUntilItChanges) {
    CachedRun run;
    run.Cycle(0, 1700000001, 230.12, "正常", false);
    run.Cycle(1, 1700000002, 229.5, "分闸", true);
    const SiteState first = run.State(true);
    const DeviceHealth& device = first.health.devices.at(0);
    const std::string labels = DeviceLabels("hall", device);
    const DeviceSnapshot& snapshot = *first.snapshots.at(11);
    const auto metrics = run.Metrics().Of(labels, snapshot, run.Meanings());
    EXPECT_EQ(run.Metrics().Of(labels, snapshot, run.Meanings()), metrics);
    const auto made = [](const SiteState&, const DeviceHealth&) { return std::string("x"); };
    const auto entry = run.Site().Of(first, device, made);
    EXPECT_EQ(run.Site().Of(run.State(true), run.State(true).health.devices.at(0), made), entry);

    // Another device's cycle leaves this one's part as it was.
    run.Cycle(1, 1700000012, 229.75, "分闸", true);
    const SiteState second = run.State(true);
    EXPECT_EQ(run.Metrics().Of(labels, *second.snapshots.at(11), run.Meanings()), metrics);
    EXPECT_EQ(run.Site().Of(second, second.health.devices.at(0), made), entry);

    // Its own cycle makes it again; a request that took its state before
    // gets its older part and leaves the newer one kept.
    run.Cycle(0, 1700000021, 231.0, "正常", false);
    const SiteState third = run.State(true);
    const auto renewed = run.Metrics().Of(labels, *third.snapshots.at(11), run.Meanings());
    EXPECT_NE(renewed, metrics);
    const auto older = run.Metrics().Of(labels, snapshot, run.Meanings());
    EXPECT_EQ(older->measurements.Text(), metrics->measurements.Text());
    EXPECT_EQ(run.Metrics().Of(labels, *third.snapshots.at(11), run.Meanings()), renewed);
    EXPECT_NE(run.Site().Of(third, third.health.devices.at(0), made), entry);

    // A device renamed (another site file) is not served its old labels.
    const std::string other = DeviceLabels("yard", device);
    EXPECT_NE(run.Metrics().Of(other, *third.snapshots.at(11), run.Meanings())->measurements.Text(),
              renewed->measurements.Text());
}

// A snapshot and a health made by hand (as the tests' states are) carry no
// generation: they are rendered for each ask, never served from the cache.
TEST(ReplyCache, RendersStatesMadeByHandEachTime) {
    SiteState state = TwoDeviceState();
    MetricsCache metrics;
    SiteJsonCache site;
    state.metricsCache = &metrics;
    state.siteCache = &site;
    const MemberDescription members = Members();
    const std::string page = MetricsText(state, members);
    const std::string json = SiteText(state);
    Json::Value document = state.snapshots.at(101)->document;
    document["A路进线-A相电压"] = 240.5;
    WithPoints(state, 101, &document);
    state.health.devices.at(0).cyclesFailed = 9;
    SiteState fresh = state;
    fresh.metricsCache = nullptr;
    fresh.siteCache = nullptr;
    EXPECT_EQ(MetricsText(state, members), MetricsText(fresh, members));
    EXPECT_NE(MetricsText(state, members), page);
    EXPECT_EQ(SiteText(state), JsonText(SiteJson(fresh)));
    EXPECT_NE(SiteText(state), json);
}

// What the page wrote before: the first of 15, 16 and 17 digits that reads back.
std::string Printed(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    char text[40];
    for (int digits = 15; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return text;
}

double FromBits(std::uint64_t bits) {
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

TEST(SampleValueText, IsWhatPrintingAndReadingBackGave) {
    using Limits = std::numeric_limits<double>;
    std::vector<double> values = {0.0,
                                  -0.0,
                                  Limits::infinity(),
                                  -Limits::infinity(),
                                  Limits::quiet_NaN(),
                                  Limits::denorm_min(),
                                  -Limits::denorm_min(),
                                  1e-310,
                                  Limits::min(),
                                  Limits::max(),
                                  Limits::lowest(),
                                  Limits::epsilon(),
                                  0.1 + 0.2,
                                  1e-5,
                                  0.0001,
                                  123456789012345.0,
                                  1234567890123456.0,
                                  12345678901234567.0,
                                  1e15,
                                  1e16,
                                  1e17,
                                  9007199254740993.0,
                                  1700000000,
                                  25.299999237060547,
                                  -850};
    // Every power of two, where the values that read back lie unevenly about it.
    for (int exponent = -1074; exponent <= 1023; ++exponent) {
        values.push_back(std::ldexp(1.0, exponent));
    }
    std::mt19937_64 draw(20270103);
    for (int k = 0; k < 60000; ++k) values.push_back(FromBits(draw()));
    // Readings as the device gives them: single precision, and a few decimals.
    std::uniform_real_distribution<float> reading(-100000.0F, 100000.0F);
    std::uniform_int_distribution<long long> scaled(-99999999, 99999999);
    for (int k = 0; k < 15000; ++k) {
        values.push_back(reading(draw));
        values.push_back(static_cast<double>(scaled(draw)) / 1000.0);
        values.push_back(static_cast<double>(scaled(draw)) * 1e-9);
    }
    std::size_t differing = 0;
    for (const double value : values) {
        if (SampleValue(value) != Printed(value) && ++differing <= 10) {
            ADD_FAILURE() << Printed(value) << " written as " << SampleValue(value);
        }
    }
    EXPECT_EQ(differing, 0u);
}

}  // namespace metrics_cache_test
}  // namespace drvhost
