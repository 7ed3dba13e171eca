#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <json/value.h>

#include "host/smd_v_device.h"

namespace drvhost {

// What the settings file gives: the object handed to the device, and the
// host's own analogue-report settings from its member "aoSetting".
struct HostSettings {
    Json::Value device{Json::objectValue};
    std::map<std::string, SMDVDevice::BAOSetting> aoSettings;
    // One line for each key that neither a mode of the device nor drvhost
    // reads (a misspelt "b_mod"): said, and the run goes on without it.
    std::vector<std::string> unread;
};

// "an object" or "an array" when the settings' appSetting b_mode is one,
// which the device cannot read as a mode; empty otherwise.
std::string UnreadableMode(const Json::Value& settings);

// Reads the settings file (at most kSettingsFileLimit bytes). Throws
// tools::UsageError naming the file and the fault. An empty path gives an
// empty settings object.
HostSettings LoadHostSettings(const std::string& path);
HostSettings ParseHostSettings(const Json::Value& root, const std::string& path);

// The signal map file the device reads in its mode 1 from `workdir`: the
// first of ini/ and ini/vizudu/, by data id then device type, YAML before
// INI, that exists; empty when none does or the settings select another mode.
// Throws tools::UsageError naming it when that file is no regular file or
// holds more than the plug-in reads (kSignalMapFileLimit).
std::string SignalMapFile(const Json::Value& settings, const std::string& workdir,
                          std::uint32_t dataId, const std::string& deviceType);

// What the device goes without, read as the device reads its settings and
// `workdir`: in mode 1 without a signal map it raises no per-signal alarm
// and sends no analogue report; in mode 5 without one complete threshold
// entry it checks no threshold. `map` is SignalMapFile's answer. Empty when
// neither holds.
std::string MissingAlarmSource(const Json::Value& settings, const std::string& workdir,
                               const std::string& map);

}  // namespace drvhost
