#pragma once

#include <string>

#include "tools/drvhost/config/member_description.h"
#include "tools/drvhost/points/device_points.h"
#include "tools/drvhost/web/metrics_families.h"

namespace drvhost {

// What one cycle's points put on the /metrics page for a device: its
// measurements, states and alarms (shown while it is online) and its energy
// counters (shown while it is offline too).
struct DeviceMetrics {
    MetricsFamilies measurements;
    MetricsFamilies energy;
};

// `labels`: the device's labels (DeviceLabels); `members` name the series
// (without them, every numeric member as drvhost_member_value).
DeviceMetrics RenderDeviceMetrics(const std::string& labels, const DevicePoints& points,
                                  const MemberDescription& members);

}  // namespace drvhost
