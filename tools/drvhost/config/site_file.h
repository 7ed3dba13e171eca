#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>
#include <yaml-cpp/yaml.h>

#include "tools/drvhost/config/host_settings.h"
#include "tools/drvhost/config/http_settings.h"
#include "tools/drvhost/config/modbus_server_settings.h"
#include "tools/drvhost/config/space_floor.h"
#include "tools/drvhost/config/write_settings.h"

namespace drvhost {

// One monitor on a line.
struct SiteDevice {
    std::string plugin;        // absolute
    int slave = 1;             // 1..247, once per line
    std::uint32_t dataId = 1;  // once per line
    std::string settings;      // absolute, or empty: an empty settings object
    std::string workdir;       // absolute; default: the site file's folder
    double intervalSeconds = 1.0;
    // What people and other systems call the device (console, events, pages,
    // /metrics, Home Assistant); empty: none given, it goes by its data id.
    std::string name;
    int fileLine = 0;  // where the device starts in the site file, for messages
    // Its unit id on the Modbus TCP server, 1..247; none: its slave address
    // (unit_ids.h).
    std::optional<int> unit;
    // The settings file as read already (the command line's device reads it
    // for its broker), so that the run uses the same text; null: not read yet.
    std::shared_ptr<const HostSettings> loadedSettings;
};

// One RS-485 line and the monitors on it.
struct SiteLine {
    // An absolute device path, or a server: tcp://HOST:PORT (RTU frames over
    // a socket) or modbus-tcp://HOST:PORT (a Modbus TCP gateway); empty when
    // `simulate`.
    std::string port;
    bool simulate = false;
    // Names the line in its topics on the broker: the key "name", or the
    // port's base name where that is safe and unique in the site; empty:
    // none (the line then has no topic, allowed only without a broker).
    std::string name;
    int baud = 9600;
    char parity = 'N';     // N, E or O
    int stopBits = 1;      // 1 or 2
    int timeoutMs = 1000;  // for a whole exchange, request and reply
    int retries = 1;       // further tries of a failed exchange
    // Silence kept before every request; none: 3.5 character times at the
    // line's speed, at least 1.75 ms above 19200 baud.
    std::optional<double> silenceMs;
    int offlineAfterCycles = 3;  // whole cycles without an answer
    double backoffSeconds = 5;   // first retry period of an offline device
    double backoffLimitSeconds = 60;
    std::vector<SiteDevice> devices;  // at least one
    int fileLine = 0;
};

struct SiteConfig {
    // The site file, absolute; empty for the command line's one device.
    std::string path;
    // The site's id (site_id.h): the key "site"; empty until SettleSiteId
    // gives it --site-id or the host name.
    std::string site;
    std::vector<SiteLine> lines;  // at least one
    // The broker, as a settings file's member "mqtt" gives it; null when
    // the site names none.
    Json::Value mqtt;
    int mqttLine = 0;
    // The file the broker's settings come from, whose folder their relative
    // paths are taken from, and how messages name it (empty: "settings file
    // PATH").
    std::string mqttPath;
    std::string mqttWhere;
    // The HTTP server; not enabled when the site names none.
    HttpSettings http;
    // The Modbus TCP server; not enabled when the site names none.
    ModbusServerSettings modbusServer;
    // The plug-ins' member description, absolute; empty: the one beside the
    // first device's plug-in, when there is one.
    std::string members;
    // Seconds from one commit of the history to the next; none: not given.
    std::optional<double> commitSeconds;
    // The free space the history leaves on its file system; none: not given.
    std::optional<SpaceFloor> freeSpaceFloor;
    // What may be written, and from where; nothing when not given.
    WriteSettings writes;
};

// The silence the line keeps between frames, in seconds.
double FrameSilenceSeconds(const SiteLine& line);

// Reads and checks the site file. Relative paths in it are taken from the
// file's folder. Throws tools::UsageError naming the file, the line of the
// file and the key at fault.
SiteConfig LoadSiteFile(const std::string& path);

// The site that `text`, the bytes of the site file `file` (absolute), gives:
// what LoadSiteFile does once it has read them, with the same faults.
SiteConfig ParseSiteText(const std::string& file, const std::string& text);

// The site a YAML document gives, checked as a site file is. `file` names the
// document in messages; empty, it holds the command line's options and a
// fault names the option that stands for the key. Relative paths are taken
// from `folder`.
SiteConfig ReadSite(const YAML::Node& root, const std::string& file, const std::string& folder);

}  // namespace drvhost
