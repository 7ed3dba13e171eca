#pragma once

#include <cstdint>
#include <string>

#include "tools/drvhost/config/member_description.h"
#include "tools/drvhost/config/mqtt_settings.h"
#include "tools/drvhost/points/device_points.h"

namespace drvhost {

// The monitor a config describes.
struct DiscoveredDevice {
    std::uint32_t dataId = 0;
    std::string model;  // the plug-in's name
    std::string name;   // shown for the device
};

// DISCOVERYPREFIX/device/drvhost_SITE_DATAID/config: one retained config a
// monitor, SITE the site id with each character but [a-zA-Z0-9_-] made '_'
// (drvhost_DATAID without a site id); the same id starts its unique ids.
std::string DiscoveryConfigTopic(const std::string& discoveryPrefix, const std::string& site,
                                 std::uint32_t dataId);
// DISCOVERYPREFIX/status: "online" when the controller (re)starts.
std::string DiscoveryStatusTopic(const std::string& discoveryPrefix);
// PREFIX/DATAID/health: the device's health, which the diagnostic entities read.
std::string DeviceHealthTopic(const std::string& prefix, std::uint32_t dataId);

// The compact JSON text of a monitor's device-based discovery config, from
// the member description and the device's points (its identity words give
// the serial, software and hardware codes): a sensor for each described
// measured member and state text the points hold, a problem binary sensor
// for each described alarm they hold, an energy sensor for each direction
// of each of their energy counters, all read by their ids from the retained
// last picture, and the health diagnostics. Empty when the points hold no
// member.
std::string DiscoveryConfig(const MemberDescription& members, const DevicePoints& points,
                            const DiscoveredDevice& device, const MqttSettings& settings,
                            const std::string& version);

}  // namespace drvhost
