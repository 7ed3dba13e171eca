#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
    int baud = 9600;
    char parity = 'N';
    int slave = 1;
    std::uint32_t dataId = 1;
    std::string settings;
    std::string workdir;
    double intervalSeconds = 1.0;
    std::optional<unsigned long> cycles;  // none: until stopped
    int timeoutMs = 1000;
    std::string history;
    std::int64_t historyKeepSeconds = 0;  // 0: every row is kept
    std::string events;
    std::string mqtt;  // broker URL; the settings file's "mqtt" may name one too
    std::optional<WriteRequest> write;
    bool help = false;
};

// Paths come back absolute, so that the run may change its directory.
// Throws tools::UsageError for anything it cannot take.
HostOptions ParseHostOptions(int argc, const char* const* argv);
WriteRequest ParseWriteRequest(const std::string& text);
const char* HostUsage();

}  // namespace drvhost
