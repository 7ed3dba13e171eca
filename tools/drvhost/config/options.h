#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/drvhost/config/retention_defaults.h"
#include "tools/drvhost/config/space_floor.h"

namespace drvhost {

// A register write asked for on the command line: one value or a block.
struct WriteRequest {
    int address = 0;
    std::vector<std::uint16_t> values;
};

struct HostOptions {
    // A site file: several lines and devices in place of the single-device
    // options. Only named here; the run reads it.
    std::string site;
    std::string plugin;
    std::string port;
    bool simulate = false;
    std::string settings;
    std::string workdir;
    // The other options of the one device and its line, as the texts of the
    // site file's keys they stand for ("baud" for --baud): the site file's
    // own checks take them.
    std::map<std::string, std::string> siteKeys;
    std::optional<unsigned long> cycles;  // none: until stopped
    std::string history;
    std::int64_t historyKeepSeconds = kDefaultHistoryDays * kRetentionDaySeconds;
    // The plots' minute and hour rows (never shorter than the records').
    std::int64_t plotMinuteKeepSeconds = kDefaultPlotMinuteDays * kRetentionDaySeconds;
    std::int64_t plotHourKeepSeconds = kDefaultPlotHourDays * kRetentionDaySeconds;
    std::size_t historyQueue = 1000;  // records that may wait for the history file
    // The free space the history leaves on its file system; none: the site
    // file's freeSpaceFloor, or the default.
    std::optional<SpaceFloor> freeSpaceFloor;
    // Seconds from one commit of the history to the next; none: the site
    // file's commitInterval, or 1.
    std::optional<double> commitSeconds;
    std::string events;
    // Broker URLs, tried in order; the settings file's "mqtt" may name them too.
    std::vector<std::string> mqtt;
    std::optional<WriteRequest> write;
    std::string http;  // [ADDR:]PORT of the HTTP server; empty: the site's, or none
    // [ADDR:]PORT of the Modbus TCP server; empty: the site's, or none.
    std::string modbusServer;
    std::string members;  // the member description file; empty: beside the plug-in
    // --site-id: in place of the site file's key "site" and the host name.
    std::optional<std::string> siteId;
    bool help = false;     // -h or --help: the usage, and nothing else is done
    bool version = false;  // --version: the version, and nothing else is done
};

// Paths come back absolute, so that the run may change its directory.
// Throws tools::UsageError for anything it cannot take.
HostOptions ParseHostOptions(int argc, const char* const* argv);
WriteRequest ParseWriteRequest(const std::string& text);
const char* HostUsage();
// "drvhost 1.0.0": the program and the version of the build.
std::string HostVersion();

}  // namespace drvhost
