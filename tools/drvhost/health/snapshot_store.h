#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

#include "tools/drvhost/points/device_points.h"

namespace drvhost {

// An alarm raised now, with the wall time of the snapshot that first saw it.
struct ActiveAlarm {
    std::string text;
    int level = 0;
    std::int64_t since = 0;
    std::string label{};  // English, from the member description; empty: none given
};

// A device's latest completed cycle as the run took it: its points (read
// once at completion), their document and its text as code 801 gives it,
// the cycle's wall time and the alarms raised then. Never changed once made.
struct DeviceSnapshot {
    std::uint32_t dataId = 0;
    std::int64_t wallSeconds = 0;
    std::string text;
    Json::Value document;  // null when the device gave none
    std::vector<ActiveAlarm> alarms;
    std::shared_ptr<const DevicePoints> points;  // null when the run read none
    // Unique in the process to each snapshot a store made, rising with each;
    // 0 for one made by hand. What is rendered from a snapshot is kept by it.
    std::uint64_t generation = 0;
};

// The latest snapshot of every device. The line threads put a new one at
// each completed cycle; readers take a shared pointer to it under a short
// lock and read it without one, so a reader never holds up a cycle and
// never sees a half-made snapshot.
class SnapshotStore {
public:
    // `alarms` carry their texts and levels; `since` is filled here.
    void Put(std::uint32_t dataId, std::int64_t wallSeconds, std::string text, Json::Value document,
             std::vector<ActiveAlarm> alarms, std::shared_ptr<const DevicePoints> points = nullptr);
    // Null when the device has completed no cycle yet.
    std::shared_ptr<const DeviceSnapshot> Get(std::uint32_t dataId) const;

private:
    mutable std::mutex mutex_;
    std::map<std::uint32_t, std::shared_ptr<const DeviceSnapshot>> latest_;
};

}  // namespace drvhost
