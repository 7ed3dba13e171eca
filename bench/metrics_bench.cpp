// What a /metrics scrape and the pages' device JSON cost: the time of one
// rendering of /metrics, and of /api/device/ID for every device, over a site
// of 2 lines and 8 online devices whose documents carry every member and
// alarm of the plug-in's member description, as a completed cycle leaves
// them (points and document).
//
// usage: drvhost_metrics_bench DESCRIPTION [RENDERS]   (1000 unless given)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <json/value.h>

#include "tools/drvhost/points/device_points.h"
#include "tools/drvhost/points/document_text.h"
#include "tools/drvhost/web/api_json.h"
#include "tools/drvhost/web/metrics_text.h"

namespace drvhost {
namespace {

using Clock = std::chrono::steady_clock;

// Every described member with a value of its kind, and every alarm.
Json::Value DocumentOf(const MemberDescription& members, std::uint32_t dataId) {
    Json::Value document(Json::objectValue);
    double value = dataId;
    for (const MemberMeaning& member : members.Members()) {
        value += 1.25;
        if (member.IsState()) {
            document[member.name] = member.options.back();
        } else {
            document[member.name] = value;
        }
    }
    Json::Value alarms(Json::objectValue);
    bool raised = false;
    for (const AlarmMeaning& alarm : members.Alarms()) {
        alarms[alarm.name] = raised;
        raised = !raised;
    }
    document[kAlarmObject] = alarms;
    document["更新时间"] = "2023-11-14 22:14:59";
    return document;
}

SiteState SiteOf(const MemberDescription& members) {
    SiteState state;
    state.now = 1700000100;
    for (const char* port : {"/dev/ttyUSB0", "/dev/ttyUSB1"}) {
        LineHealth line;
        line.port = port;
        line.exchanges = 1200;
        line.busyShare = 0.5;
        state.health.lines.push_back(line);
    }
    for (std::uint32_t dataId = 1; dataId <= 8; ++dataId) {
        DeviceHealth device;
        device.dataId = dataId;
        device.slave = static_cast<int>(dataId);
        device.line = dataId % 2;
        device.online = true;
        device.lastCycleWall = 1700000099;
        device.cyclesCompleted = 100;
        state.health.devices.push_back(device);
        auto points = std::make_shared<const DevicePoints>(
            BuildPoints(std::make_shared<const Json::Value>(DocumentOf(members, dataId)), members,
                        dataId, 100, 1700000099));
        auto snapshot = std::make_shared<DeviceSnapshot>();
        snapshot->dataId = dataId;
        snapshot->wallSeconds = 1700000099;
        snapshot->text = DocumentText(*points);
        snapshot->document = *points->document;
        snapshot->points = points;
        state.snapshots[dataId] = snapshot;
    }
    return state;
}

template <typename Render>
double MicrosecondsEach(int renders, Render render) {
    std::size_t bytes = 0;
    const auto start = Clock::now();
    for (int i = 0; i < renders; ++i) bytes += render();
    const std::chrono::duration<double, std::micro> took = Clock::now() - start;
    if (bytes == 0) std::abort();  // keeps the renders from being left out
    return took.count() / renders;
}

}  // namespace
}  // namespace drvhost

int main(int argc, char** argv) {
    using namespace drvhost;
    if (argc < 2) {
        std::fprintf(stderr, "usage: drvhost_metrics_bench DESCRIPTION [RENDERS]\n");
        return 2;
    }
    const MemberDescription members = LoadMemberDescription(argv[1]);
    const int renders = argc > 2 ? std::atoi(argv[2]) : 1000;
    const SiteState state = SiteOf(members);
    std::printf("/metrics: %zu bytes, %.1f us a render\n", MetricsText(state, members).size(),
                MicrosecondsEach(renders, [&] { return MetricsText(state, members).size(); }));
    const double device = MicrosecondsEach(renders, [&] {
        std::size_t bytes = 0;
        for (const DeviceHealth& health : state.health.devices) {
            Json::Value json;
            DeviceJson(state, members, health.dataId, json);
            bytes += JsonText(json).size();
        }
        return bytes;
    });
    std::printf("/api/device/ID for 8 devices: %.1f us a render\n", device);
    return 0;
}
