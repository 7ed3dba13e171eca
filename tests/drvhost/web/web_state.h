#pragma once

#include <memory>
#include <string>

#include <json/reader.h>

#include "tools/drvhost/config/member_description.h"
#include "tools/drvhost/points/device_points.h"
#include "tools/drvhost/web/http_exchange.h"

namespace drvhost {

// Entries of a member description that the router's and the metrics' tests
// share: feed A's phase-a voltage, its main breaker, and an identity word.
inline MemberMeaning VoltageOfFeedAPhaseA() {
    MemberMeaning voltage;
    voltage.name = "A路进线-A相电压";
    voltage.id = "feed_a_ua";
    voltage.quantity = "phase voltage";
    voltage.unit = "V";
    voltage.feed = "A";
    voltage.phase = "a";
    voltage.metric = "drvhost_voltage_volts";
    return voltage;
}

inline MemberMeaning BreakerOfFeedA() {
    MemberMeaning breaker;
    breaker.name = "A路进线总开关状态";
    breaker.id = "breaker_a";
    breaker.quantity = "main breaker state";
    breaker.feed = "A";
    breaker.metric = "drvhost_breaker_state";
    breaker.options = {"正常", "分闸"};
    return breaker;
}

inline MemberMeaning IdentityWord(const std::string& name, const std::string& id,
                                  const std::string& quantity) {
    return MemberMeaning{name, id, quantity, "", false, "", "", "", "", {}};
}

// A site of one line with two devices, made by hand for the router and the
// metrics: device 101 online with a document and its points, device 102
// (named pdu-102) offline with the values of its last cycle; the site is
// "hall", the line has no name.
inline SiteState TwoDeviceState() {
    SiteState state;
    state.now = 1700000100;
    state.health.site = "hall";
    LineHealth line;
    line.port = "/dev/ttyUSB0";
    line.exchanges = 120;
    line.failedExchanges = 7;
    line.retries = 4;
    line.dropped = 1;
    line.busyShare = 0.25;
    line.neverQuiet = true;
    line.neverQuietExchanges = 3;
    state.health.lines.push_back(line);
    DeviceHealth online;
    online.dataId = 101;
    online.slave = 1;
    online.online = true;
    online.lastCycleWall = 1700000099;
    online.cyclesCompleted = 20;
    online.cyclesFailed = 1;
    DeviceHealth offline = online;
    offline.dataId = 102;
    offline.name = "pdu-102";
    offline.slave = 2;
    offline.online = false;
    offline.lastCycleWall = 1700000000;
    offline.consecutiveFailures = 5;
    offline.lastError = "no reply";
    state.health.devices = {online, offline};
    const std::string text =
        R"({"A路进线-A相电压":230.12,"环境温度":25.299999237060547,)"
        R"("A路进线总开关状态":"分闸","系统硬件编码":82,"系统序列号高字":1,"系统序列号低字":9029,)"
        R"("AlertArray":{"A路进线总开关分闸":true,"系统总告警":false},"更新时间":"2023-11-14 22:14:59"})";
    for (const std::uint32_t dataId : {101u, 102u}) {
        auto snapshot = std::make_shared<DeviceSnapshot>();
        snapshot->dataId = dataId;
        snapshot->wallSeconds = dataId == 101 ? 1700000099 : 1700000000;
        snapshot->text = text;
        Json::Reader().parse(text, snapshot->document);
        // Without a description, as a run without one builds them; the
        // outputs take the description's meanings from the one they are given.
        snapshot->points = std::make_shared<const DevicePoints>(
            BuildPoints(std::make_shared<const Json::Value>(snapshot->document),
                        MemberDescription(), dataId, 20, snapshot->wallSeconds));
        snapshot->alarms = {{"A路进线总开关分闸", 1, 1700000050}};
        state.snapshots[dataId] = snapshot;
    }
    return state;
}

// Device `dataId`'s snapshot with the points of `document` (null: none), its
// copy of the document left as it was: the outputs are to take the points.
inline void WithPoints(SiteState& state, std::uint32_t dataId, const Json::Value* document) {
    auto changed = std::make_shared<DeviceSnapshot>(*state.snapshots.at(dataId));
    changed->points = document == nullptr
                          ? nullptr
                          : std::make_shared<const DevicePoints>(
                                BuildPoints(std::make_shared<const Json::Value>(*document),
                                            MemberDescription(), dataId, 21, changed->wallSeconds));
    state.snapshots[dataId] = changed;
}

}  // namespace drvhost
