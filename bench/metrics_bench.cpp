// What a /metrics scrape and the pages' JSON cost, in CPU time of the thread
// that answers (the median of many): one rendering of /metrics and of
// /api/site, and of /api/device/ID for every device, over sites of 8, 256
// and 1,024 online devices (lines of 32) whose documents carry every member
// and alarm of the plug-in's member description, as a completed cycle
// leaves them (points and document), made through the health model and the
// snapshot store as a run makes them. Where the server keeps each device's
// part between requests, the scrape is measured with nothing changed since
// the last one and after a second of cycles at a saturated 9600-baud line's
// pace (2.83 cycles a second a line), and the kept text is checked against a
// fresh rendering. Each site's page and /api/site are given a hash, so that
// two builds can be shown to write the same bytes.
//
// usage: drvhost_metrics_bench DESCRIPTION [RENDERS [DEVICES...]]
//   RENDERS: renders of each kind (default 200); DEVICES: the sites' sizes.
// Besides the lines for people, one line a figure for the benches:
//   figure NAME DEVICES VALUE
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "tools/drvhost/health/health_model.h"
#include "tools/drvhost/health/snapshot_store.h"
#include "tools/drvhost/points/device_points.h"
#include "tools/drvhost/points/document_text.h"
#include "tools/drvhost/web/api_json.h"
#include "tools/drvhost/web/metrics_text.h"

// The same program builds against an older tree, for the figures before.
#if __has_include("tools/drvhost/web/metrics_cache.h")
#include "tools/drvhost/web/metrics_cache.h"
#include "tools/drvhost/web/site_json_cache.h"
#define QK_REPLY_CACHE 1
#endif

namespace drvhost {
namespace {

constexpr int kDevicesALine = 32;
constexpr double kCyclesALineASecond = 2.83;

// Every described member with a value of its kind, and every alarm.
Json::Value DocumentOf(const MemberDescription& members, std::uint32_t dataId, int cycle) {
    Json::Value document(Json::objectValue);
    double value = dataId + cycle * 0.37;
    for (const MemberMeaning& member : members.Members()) {
        value += 1.25;
        if (member.IsState()) {
            document[member.name] =
                member.options[static_cast<std::size_t>(cycle) % member.options.size()];
        } else {
            document[member.name] = value;
        }
    }
    Json::Value alarms(Json::objectValue);
    bool raised = cycle % 2 == 1;
    for (const AlarmMeaning& alarm : members.Alarms()) {
        alarms[alarm.name] = raised;
        raised = !raised;
    }
    document[kAlarmObject] = alarms;
    document["更新时间"] = "2023-11-14 22:14:59";
    return document;
}

// A site as a run holds it: lines of 32 devices in a health model, each
// device's latest cycle in a snapshot store.
class Site {
public:
    Site(const MemberDescription& members, int devices) : members_(members) {
        health_.SetSite("bench");
        for (int k = 0; k < devices; ++k) {
            if (k % kDevicesALine == 0) {
                const std::size_t line =
                    health_.AddLine("/dev/ttyUSB" + std::to_string(k / kDevicesALine),
                                    "line-" + std::to_string(k / kDevicesALine + 1));
                health_.LineStarted(line, Start());
                health_.LineWire(line, Start() + std::chrono::minutes(2), 1200, 60, 0);
            }
            const auto dataId = static_cast<std::uint32_t>(k + 1);
            devices_.push_back(health_.AddDevice(static_cast<std::size_t>(k / kDevicesALine),
                                                 dataId, k % kDevicesALine + 1));
            Cycle(static_cast<std::size_t>(k));
        }
    }

    // Device `index` completes its next cycle.
    void Cycle(std::size_t index) {
        const auto dataId = static_cast<std::uint32_t>(index + 1);
        const int cycle = ++cycles_;
        auto points = std::make_shared<const DevicePoints>(
            BuildPoints(std::make_shared<const Json::Value>(DocumentOf(members_, dataId, cycle)),
                        members_, dataId, static_cast<unsigned long>(cycle), 1700000000 + cycle));
        std::vector<ActiveAlarm> alarms;
        for (const AlarmPoint& alarm : points->alarms) {
            if (alarm.active) alarms.push_back({alarm.name, 1, 0, alarm.label});
        }
        snapshots_.Put(dataId, 1700000000 + cycle, DocumentText(*points), *points->document,
                       std::move(alarms), points);
        health_.CycleCompleted(devices_[index], 1700000000 + cycle, 0.35);
    }

    // As the server takes it for a request.
    SiteState State() const {
        SiteState state;
        state.health = health_.Snapshot(Start() + std::chrono::minutes(2));
        state.now = 1700000100;
        for (const DeviceHealth& device : state.health.devices) {
            state.snapshots[device.dataId] = snapshots_.Get(device.dataId);
        }
        return state;
    }

    std::size_t Devices() const { return devices_.size(); }

private:
    static HealthModel::TimePoint Start() { return HealthModel::TimePoint{}; }

    const MemberDescription& members_;
    HealthModel health_;
    SnapshotStore snapshots_;
    std::vector<std::size_t> devices_;
    int cycles_ = 0;
};

double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The median CPU time of `renders` calls of `render`, each after `before`
// (not counted).
template <typename Before, typename Render>
double MedianMs(int renders, Before before, Render render) {
    std::vector<double> took;
    std::size_t bytes = 0;
    for (int i = 0; i < renders; ++i) {
        before();
        const double start = ThreadCpuMs();
        bytes += render();
        took.push_back(ThreadCpuMs() - start);
    }
    if (bytes == 0) std::abort();  // keeps the renders from being left out
    std::nth_element(took.begin(), took.begin() + renders / 2, took.end());
    return took[static_cast<std::size_t>(renders / 2)];
}

std::uint64_t Hash(const std::string& text) {
    std::uint64_t hash = 1469598103934665603ULL;
    for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    return hash;
}

std::size_t Series(const std::string& page) {
    std::size_t series = 0;
    for (std::size_t at = 0; at < page.size(); at = page.find('\n', at) + 1) {
        if (page[at] != '#') ++series;
    }
    return series;
}

void Figure(const char* name, std::size_t devices, double value) {
    std::printf("figure %s %zu %.3f\n", name, devices, value);
}

void Measure(const MemberDescription& members, int devices, int renders) {
    Site site(members, devices);
    const std::size_t count = site.Devices();
    const auto nothing = [] {};
    const SiteState state = site.State();
    const std::string page = MetricsText(state, members);
    const std::string json = JsonText(SiteJson(state));
    const double fresh =
        MedianMs(renders, nothing, [&] { return MetricsText(site.State(), members).size(); });
    const double freshSite =
        MedianMs(renders, nothing, [&] { return JsonText(SiteJson(site.State())).size(); });
    std::printf(
        "%zu devices: /metrics %zu bytes, %zu series, hash %016llx; /api/site %zu bytes, "
        "hash %016llx\n",
        count, page.size(), Series(page), static_cast<unsigned long long>(Hash(page)), json.size(),
        static_cast<unsigned long long>(Hash(json)));
    std::printf("  rendered for each request: /metrics %.3f ms, /api/site %.3f ms of CPU\n", fresh,
                freshSite);
    Figure("metrics_fresh_ms", count, fresh);
    Figure("site_fresh_ms", count, freshSite);
#ifdef QK_REPLY_CACHE
    MetricsCache metricsCache;
    SiteJsonCache siteCache;
    const auto cached = [&] {
        SiteState taken = site.State();
        taken.metricsCache = &metricsCache;
        taken.siteCache = &siteCache;
        return taken;
    };
    if (MetricsText(cached(), members) != page || SiteText(cached()) != json) {
        std::fprintf(stderr, "the kept text differs from a fresh rendering\n");
        std::exit(1);
    }
    const double still =
        MedianMs(renders, nothing, [&] { return MetricsText(cached(), members).size(); });
    const double stillSite = MedianMs(renders, nothing, [&] { return SiteText(cached()).size(); });
    // A second at the site's pace: that many devices completed a cycle.
    const auto changed = static_cast<std::size_t>(
        std::ceil(static_cast<double>(count) / kDevicesALine * kCyclesALineASecond));
    std::size_t next = 0;
    const auto aSecond = [&] {
        for (std::size_t k = 0; k < changed; ++k) site.Cycle(next++ % count);
    };
    const double paced =
        MedianMs(renders, aSecond, [&] { return MetricsText(cached(), members).size(); });
    const double pacedSite = MedianMs(renders, aSecond, [&] { return SiteText(cached()).size(); });
    if (MetricsText(cached(), members) != MetricsText(site.State(), members) ||
        SiteText(cached()) != JsonText(SiteJson(site.State()))) {
        std::fprintf(stderr, "the kept text differs from a fresh rendering after cycles\n");
        std::exit(1);
    }
    std::printf("  kept between requests, nothing changed: /metrics %.3f ms, /api/site %.3f ms\n",
                still, stillSite);
    std::printf(
        "  kept, %zu devices' cycles since (a second at a saturated line's pace): "
        "/metrics %.3f ms, /api/site %.3f ms\n",
        changed, paced, pacedSite);
    Figure("metrics_kept_ms", count, still);
    Figure("site_kept_ms", count, stillSite);
    Figure("metrics_paced_ms", count, paced);
    Figure("site_paced_ms", count, pacedSite);
#endif
    if (count <= 8) {
        const double device = MedianMs(renders, nothing, [&] {
            std::size_t bytes = 0;
            for (const DeviceHealth& health : state.health.devices) {
                Json::Value json;
                DeviceJson(state, members, health.dataId, json);
                bytes += JsonText(json).size();
            }
            return bytes;
        });
        std::printf("  /api/device/ID for %zu devices: %.3f ms\n", count, device);
    }
}

}  // namespace
}  // namespace drvhost

int main(int argc, char** argv) {
    using namespace drvhost;
    if (argc < 2) {
        std::fprintf(stderr, "usage: drvhost_metrics_bench DESCRIPTION [RENDERS [DEVICES...]]\n");
        return 2;
    }
    const MemberDescription members = LoadMemberDescription(argv[1]);
    const int renders = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    std::vector<int> sizes;
    for (int k = 3; k < argc; ++k) sizes.push_back(std::max(1, std::atoi(argv[k])));
    if (sizes.empty()) sizes = {8, 256, 1024};
    for (const int devices : sizes) Measure(members, devices, renders);
    return 0;
}
