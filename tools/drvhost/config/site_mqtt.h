#pragma once

#include <string>

#include <json/value.h>
#include <yaml-cpp/yaml.h>

namespace drvhost {

// The site file's "mqtt" map as the JSON object a settings file's "mqtt"
// member is, for LoadMqttSettings: plain scalars that read as whole numbers,
// numbers or true/false become those, the rest text; "url" may be a list of
// texts, the brokers in the order they are tried. Only the form is
// checked here; the members themselves are checked where they are used.
// Throws tools::UsageError naming the site file `file` and the line.
Json::Value SiteMqttMap(const YAML::Node& map, int line, const std::string& file);

}  // namespace drvhost
