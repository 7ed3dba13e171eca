/*
 * Builds a YAML tree in memory from the command's options, one line holding one device, and has
 * ReadSite turn it into a SiteConfig. The settings file is then loaded, its "mqtt" member copied
 * to the site and the result handed to the device.
 */
#include "tools/drvhost/config/one_device_site.h"

#include <filesystem>
#include <memory>

#include <yaml-cpp/yaml.h>

#include "tools/drvhost/config/host_settings.h"
#include "tools/drvhost/config/line_names.h"

namespace drvhost {
namespace {

bool IsDeviceKey(const std::string& key) {
    return key == "slave" || key == "dataId" || key == "interval";
}

}  // namespace

SiteConfig OneDeviceSite(const HostOptions& options) {
    YAML::Node device(YAML::NodeType::Map);
    device["plugin"] = options.plugin;
    // Defaults, set before the loop over siteKeys so that a key given there replaces them.
    device["slave"] = "1";
    device["dataId"] = "1";
    if (!options.settings.empty()) device["settings"] = options.settings;
    if (!options.workdir.empty()) device["workdir"] = options.workdir;
    YAML::Node line(YAML::NodeType::Map);
    line["port"] = options.simulate ? std::string("simulate") : options.port;
    // The keys IsDeviceKey knows go to the device, all others to the line.
    for (const auto& [key, text] : options.siteKeys) {
        (IsDeviceKey(key) ? device : line)[key] = text;
    }
    line["devices"].push_back(device);
    YAML::Node root(YAML::NodeType::Map);
    root["lines"].push_back(line);

    SiteConfig site = ReadSite(root, "", std::filesystem::current_path().string());
    // One line cannot clash: its name is its port's, made safe in a topic.
    site.lines[0].name = SafeLineName(site.lines[0]);
    auto settings = std::make_shared<const HostSettings>(LoadHostSettings(options.settings));
    // Read before the move below, which leaves `settings` null.
    if (settings->device.isMember("mqtt")) site.mqtt = settings->device["mqtt"];
    site.lines[0].devices[0].loadedSettings = std::move(settings);
    site.mqttPath = options.settings;
    return site;
}

}  // namespace drvhost
