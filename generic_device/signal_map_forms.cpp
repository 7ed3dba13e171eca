#include "generic_device/signal_map_forms.h"

#include <iostream>

#include <yaml-cpp/yaml.h>
#include <boost/property_tree/ptree.hpp>

#include "generic_device/signal_id.h"

namespace generic_device {

namespace {

void StoreSignal(SignalIdMap& signals, const std::string& key, const std::string& value) {
    auto idAndName = SplitMapValue(value);
    if (IsShortSignalId(idAndName.first)) {
        // Its alarm id cannot be derived, so cycles leave this signal out.
        std::cout << "signal " << key << " id " << idAndName.first << " is shorter than "
                  << kShortestSignalId << " characters: no threshold or report check" << std::endl;
    }
    signals[key] = std::move(idAndName);
}

// The INI form names each stored alarm; the YAML form stores silently.
void StoreAlarm(AlarmIdMap& alarms, const std::string& key, const std::string& value,
                bool printed) {
    std::string id = SplitMapValue(value).first;
    if (printed) std::cout << "alarmSignalIdMap_ " << key << " : " << id << std::endl;
    alarms[key] = std::move(id);
}

}  // namespace

std::pair<std::string, std::string> SplitMapValue(const std::string& value) {
    const std::size_t comma = value.find(',');
    if (comma == std::string::npos) return {value, value};
    return {value.substr(0, comma), value.substr(comma + 1)};
}

void StoreIniSections(const boost::property_tree::ptree& tree, SignalIdMap& signals,
                      AlarmIdMap& alarms) {
    for (const auto& entry : tree.get_child("AI")) {
        StoreSignal(signals, entry.first, entry.second.data());
    }
    for (const auto& entry : tree.get_child("ALARM")) {
        StoreAlarm(alarms, entry.first, entry.second.data(), true);
    }
}

// A value left empty (or written ~ or null) is yaml-cpp's null node, whose
// text is "null": an alarm so written is reported under that id.
void StoreYamlSections(const YAML::Node& root, SignalIdMap& signals, AlarmIdMap& alarms) {
    const YAML::Node ai = root["AI"];
    if (ai.IsDefined()) {
        for (const auto& entry : ai) {
            StoreSignal(signals, entry.first.as<std::string>(), entry.second.as<std::string>());
        }
    }
    const YAML::Node alarm = root["ALARM"];
    if (alarm.IsDefined()) {
        for (const auto& entry : alarm) {
            StoreAlarm(alarms, entry.first.as<std::string>(), entry.second.as<std::string>(),
                       false);
        }
    }
}

}  // namespace generic_device
