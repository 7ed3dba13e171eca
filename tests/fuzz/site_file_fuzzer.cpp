// The site file's text, read as drvhost reads it once the bytes are in, and
// the broker it names: either a site that keeps every promise of SiteConfig
// or one refusal that names the file and a line (and the key, where a key is
// at fault). Nothing but tools::UsageError may escape.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "tests/fuzz/config_checks.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/common/command_line.h"
#include "tools/drvhost/config/network_port.h"
#include "tools/drvhost/config/site_file.h"

namespace {

namespace fs = std::filesystem;

// CheckSite accepts a line's baud only if it equals one of these; 14400, for example, fails.
constexpr int kLineSpeeds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};

// An empty path counts as not absolute, so a field that may be left empty has to be tested for
// that before this is asked.
bool Absolute(const std::string& path) {
    return !path.empty() && fs::path(path).is_absolute();
}

// tcp://HOST:PORT or modbus-tcp://HOST:PORT, as a line's port may be.
bool IsServer(const std::string& port) {
    // ParseNetworkPort wants somewhere to put its reason. It is dropped here, as only whether the
    // port parses matters.
    std::string fault;
    return drvhost::ParseNetworkPort(port, fault).has_value();
}

// The two sets belong to the caller and differ in scope: slaves covers one line, dataIds the whole
// site. Slave 5 may therefore appear on two lines, while data id 7 may appear only once in all.
void CheckDevice(const drvhost::SiteDevice& device, int lastLine, std::set<int>& slaves,
                 std::set<std::uint32_t>& dataIds) {
    fuzz::Check(Absolute(device.plugin) && fs::exists(device.plugin), "plug-in not found");
    fuzz::Check(device.slave >= 1 && device.slave <= 247, "slave out of range");
    // insert() reports false in second when the number is already there, so one call both records
    // the slave and finds the duplicate.
    fuzz::Check(slaves.insert(device.slave).second, "slave twice on a line");
    fuzz::Check(device.dataId >= 1, "data id 0");
    fuzz::Check(dataIds.insert(device.dataId).second, "data id twice in a site");
    // An empty settings path means the device has no settings file; one that is given must be
    // absolute and exist.
    fuzz::Check(
        device.settings.empty() || (Absolute(device.settings) && fs::exists(device.settings)),
        "settings file not found");
    fuzz::Check(Absolute(device.workdir) && fs::is_directory(device.workdir), "workdir no folder");
    // From a millisecond to a day (24 * 3600 = 86400 seconds). A NaN fails too, since each
    // comparison with it is false.
    fuzz::Check(device.intervalSeconds >= 0.001 && device.intervalSeconds <= 86400,
                "interval out of range");
    fuzz::Check(device.fileLine >= 1 && device.fileLine <= lastLine,
                "device line outside the text");
}

// Walks the site from its lines down to their devices. The data ids are gathered across all lines,
// so a duplicate is found even when its two devices sit on different lines.
void CheckSite(const drvhost::SiteConfig& site, const std::string& file, int lastLine) {
    fuzz::Check(site.path == file, "site names another file");
    fuzz::Check(!site.lines.empty(), "site without lines");
    fuzz::Check(site.mqtt.isNull() || site.mqtt.isObject(), "broker settings no object");
    std::set<std::uint32_t> dataIds;
    for (const drvhost::SiteLine& line : site.lines) {
        // Exactly one of the two must hold: a simulated line has an empty port, and a real line
        // names one. Both together, or neither, make the two sides differ.
        fuzz::Check(line.simulate == line.port.empty(), "a line both simulated and on a port");
        // A simulated line stops at the first test, because its empty port would pass neither of
        // the others.
        fuzz::Check(line.simulate || Absolute(line.port) || IsServer(line.port),
                    "port neither absolute nor a server");
        fuzz::Check(std::find(std::begin(kLineSpeeds), std::end(kLineSpeeds), line.baud) !=
                        std::end(kLineSpeeds),
                    "unknown line speed");
        fuzz::Check(line.parity == 'N' || line.parity == 'E' || line.parity == 'O',
                    "unknown parity");
        fuzz::Check(line.stopBits == 1 || line.stopBits == 2, "stop bits out of range");
        fuzz::Check(line.timeoutMs >= 1 && line.timeoutMs <= 60000, "timeout out of range");
        fuzz::Check(line.retries >= 0 && line.retries <= 10, "retries out of range");
        // The silence is optional, and its range is checked only where the file gives one. The
        // next check holds either way: the silence in use must come out above zero.
        fuzz::Check(!line.silenceMs || (*line.silenceMs >= 0.001 && *line.silenceMs <= 1000),
                    "silence out of range");
        fuzz::Check(drvhost::FrameSilenceSeconds(line) > 0, "no silence between frames");
        fuzz::Check(line.offlineAfterCycles >= 1 && line.offlineAfterCycles <= 1000000,
                    "offline count out of range");
        // The chain bounds both values at once: 0.001 <= first wait <= limit <= 86400. A wait of 5
        // with a limit of 300 passes; 300 with a limit of 5 fails.
        fuzz::Check(line.backoffSeconds >= 0.001 &&
                        line.backoffSeconds <= line.backoffLimitSeconds &&
                        line.backoffLimitSeconds <= 86400,
                    "back-off out of range");
        fuzz::Check(!line.devices.empty(), "line without devices");
        fuzz::Check(line.fileLine >= 1 && line.fileLine <= lastLine, "line outside the text");
        // Made anew for each line, since slave numbers need to be unique only within their line.
        std::set<int> slaves;
        for (const drvhost::SiteDevice& device : line.devices) {
            CheckDevice(device, lastLine, slaves, dataIds);
        }
    }
}

// The refusal names the site file and a line of the text; a fault of a key
// names it.
void CheckRefusal(const std::string& message, const std::string& file, int lastLine) {
    // Both bounds count: a line number of 0, or one past the last line, points nowhere in the text
    // and fails.
    const int line = fuzz::LineAfter(message, "site file " + file + ", line ");
    fuzz::CheckMessage(line >= 1 && line <= lastLine, "refusal without a line of the site file",
                       message);
    // The last three phrases cover faults that have no key to name: text that does not parse, a
    // node of the wrong kind and a bad top level.
    fuzz::CheckMessage(message.find("key") != std::string::npos ||
                           message.find("not YAML") != std::string::npos ||
                           message.find("must be a map") != std::string::npos ||
                           message.find("top level") != std::string::npos,
                       "refusal names no key", message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The comma operator runs KeepOffTheNetwork before the path is built. As the initializer of a
    // static, it runs once, on the first input and ahead of any parsing.
    static const std::string file =
        (fuzz::KeepOffTheNetwork(), fuzz::ScratchFolder() + "/site.yaml");
    // Built with the explicit size, so NUL bytes within the input stay in the text.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int lastLine = fuzz::LinesOf(text);
    drvhost::SiteConfig site;
    try {
        // Only UsageError is caught. Any other exception leaves this function, and the fuzzer
        // reports it as a crash.
        site = drvhost::ParseSiteText(file, text);
    } catch (const tools::UsageError& error) {
        CheckRefusal(error.what(), file, lastLine);
        return 0;
    }
    CheckSite(site, file, lastLine);
    // The broker as the run reads it from the site's "mqtt" map.
    Json::Value root(Json::objectValue);
    // Without a map the member stays absent, which LoadMqttSettings must answer with no broker
    // rather than a refusal.
    if (!site.mqtt.isNull()) root["mqtt"] = site.mqtt;
    try {
        const auto mqtt = drvhost::LoadMqttSettings(root, site.mqttPath, {}, site.mqttWhere);
        fuzz::Check(mqtt.has_value() == !site.mqtt.isNull(), "broker without an mqtt map");
        if (mqtt) fuzz::CheckMqtt(*mqtt);
    } catch (const tools::UsageError& error) {
        const std::string message = error.what();
        fuzz::Check(!site.mqtt.isNull(), "broker refused without an mqtt map");
        const int line = fuzz::LineAfter(message, "site file " + file + ", line ");
        // The fault may lie in the site's map or in a file the broker settings refer to, so either
        // place is accepted.
        fuzz::CheckMessage((line >= 1 && line <= lastLine) || fuzz::NamesBrokerFile(message),
                           "broker refusal names neither the site file's line nor a broker file",
                           message);
    }
    return 0;
}
