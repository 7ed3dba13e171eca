/*
 * Builds a checked SiteConfig from a site file's text, or from a YAML document that stands for the
 * command line's options. LoadSiteFile reads the bytes, ParseSiteText parses them, and ReadSite
 * walks the document down through ReadLine and ReadDevice. One Taken record is passed along the
 * walk, so that a port, data id or name used twice is found across lines. The order in ReadSite
 * matters: the lines come first, then the broker, then the check of line names, and the allow-list
 * needs the devices already read. The first fault ends the reading with an exception, so no
 * half-read site is returned.
 */
#include "tools/drvhost/config/site_file.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "tools/common/command_line.h"
#include "tools/drvhost/config/bounded_file.h"
#include "tools/drvhost/config/line_names.h"
#include "tools/drvhost/config/line_timing.h"
#include "tools/drvhost/config/network_port.h"
#include "tools/drvhost/config/port_identity.h"
#include "tools/drvhost/config/site_fields.h"
#include "tools/drvhost/config/site_id.h"
#include "tools/drvhost/config/site_mqtt.h"
#include "tools/drvhost/config/yaml_documents.h"

namespace drvhost {
namespace {

namespace fs = std::filesystem;

// Keep these ascending: LineSpeed takes the last entry as the upper bound when it parses the
// number.
constexpr int kLineSpeeds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
// One day, the upper limit for a device's interval and for both backoff times.
constexpr double kLongestSeconds = 86400;

// A port an earlier line took: where, and as what it named it.
struct TakenPort {
    int line;
    std::string port;
};

// What earlier entries of the site took, with the line of the file that took it.
struct Taken {
    // Servers share this map under "server " and an address, so one line can hold several entries,
    // one for each address.
    std::map<std::string, TakenPort> ports;  // by PortIdentity::key
    std::map<std::uint32_t, int> dataIds;    // across lines: history rows are kept by data id
    std::map<std::string, int> names;        // line names, for the topics on the broker
    std::map<std::string, int> deviceNames;  // what people call the devices
};

// "PORT (which leads to PATH) is already the port of the line at line N,
// named there EARLIER", each addition only where it tells something.
std::string PortTakenText(const std::string& port, const PortIdentity& identity,
                          const TakenPort& earlier) {
    std::string text = port;
    if (identity.resolved != port) text += " (which leads to " + identity.resolved + ")";
    text += " is already the port of the line at line " + std::to_string(earlier.line);
    if (earlier.port != port && earlier.port != identity.resolved) {
        text += ", named there " + earlier.port;
    }
    return text;
}

// A server two lines name is taken once, as a serial port is: by every
// address its name resolves to, so that two names of one server (a name and
// its address) are found out. A name that does not resolve is most likely
// mistyped, and is refused.
void TakeServer(const SiteFields& fields, const std::string& port, Taken& taken) {
    std::string fault;
    const auto server = ParseNetworkPort(port, fault);
    if (!server) fields.Fail("port", fault);
    const std::vector<std::string> addresses = ServerAddresses(*server, fault);
    if (addresses.empty()) {
        fields.Fail("port",
                    "server name " + server->host + " in " + port + " does not resolve: " + fault);
    }
    // All addresses are looked up before the first is taken. In a single loop, a server whose list
    // held one address twice would clash with its own entry.
    for (const std::string& address : addresses) {
        const auto earlier = taken.ports.find("server " + address);
        if (earlier != taken.ports.end()) {
            fields.Fail("port", PortTakenText(port, {"", address}, earlier->second));
        }
    }
    for (const std::string& address : addresses) {
        // A repeated address is simply not added again, and the whole server goes by the line of
        // this "port" key in later messages.
        taken.ports.emplace("server " + address, TakenPort{fields.Line("port"), port});
    }
}

// `text` taken from the site file's folder, absolute and without a trailing separator.
std::string Resolve(const fs::path& folder, const std::string& text) {
    // An absolute `text` replaces the folder, as the path operator does. With folder /etc/site,
    // "." normalizes to "/etc/site/", which has no file name, so its parent "/etc/site" is taken.
    // The root has no file name either and is kept as it is.
    fs::path path = (folder / text).lexically_normal();
    if (!path.has_filename() && path != path.root_path()) path = path.parent_path();
    return path.string();
}

// With the error code, a path that cannot be looked up counts as absent instead of throwing, so
// the caller can report it with its key and line.
bool Exists(const std::string& path) {
    std::error_code error;
    return fs::exists(path, error);
}

std::string ReadSiteText(const std::string& path) {
    return ReadBoundedFile(path, "site file", kSiteFileLimit).bytes;
}

// The one document of the file. A second one would be left unread, and
// what an operator put there would silently not count.
YAML::Node ParseSite(const std::string& path, const std::string& text) {
    YAML::Node document;
    std::vector<int> starts;
    try {
        document = YAML::Load(text);
        // YAML::Load gives back the first document and says nothing of others, so the starts of
        // the documents are asked for separately. This stays inside the try, so that a YAML error
        // from either call gets the same message.
        starts = YamlDocumentLines(text, 2);
    } catch (const YAML::Exception& error) {
        ThrowSiteError(path, error.mark.line >= 0 ? error.mark.line + 1 : 1,
                       "not YAML: " + error.msg);
    }
    if (starts.size() > 1) {
        ThrowSiteError(path, starts[1],
                       "a second YAML document (after ---); a site file holds one, its top "
                       "level a map with the key lines");
    }
    return document;
}

// The map's "name", checked and unique among the names of its kind (`what`:
// "line", "device") that `taken` holds; empty when it has none.
std::string TakeName(const SiteFields& fields, std::map<std::string, int>& taken, const char* what,
                     const char* clash) {
    const auto name = fields.Scalar("name");
    // An entry without a name takes nothing, so several unnamed ones do not clash.
    if (!name) return "";
    const std::string fault = GivenNameFault(*name);
    if (!fault.empty()) fields.Fail("name", "\"" + *name + "\" " + fault);
    // One call both checks and claims the name; when it was taken, `earlier` is the entry that
    // holds it, with its line. `clash` ends the message with what the clash would lead to.
    const auto [earlier, added] = taken.emplace(*name, fields.Line("name"));
    if (!added) {
        fields.Fail("name", "\"" + *name + "\" is already the name of the " + what + " at line " +
                                std::to_string(earlier->second) + clash);
    }
    return *name;
}

int LineSpeed(const SiteFields& fields) {
    // The default goes through the same check as a given speed, so 9600 must stay in the list.
    const std::string text = fields.Scalar("baud").value_or("9600");
    long long baud = 0;
    // The range alone is not enough: 14400 lies within it but is not in the list, and is refused.
    const bool known =
        tools::ParseInteger(text, 1, kLineSpeeds[std::size(kLineSpeeds) - 1], baud) &&
        std::find(std::begin(kLineSpeeds), std::end(kLineSpeeds), baud) != std::end(kLineSpeeds);
    if (!known) {
        fields.Fail("baud", tools::VisibleText(text) +
                                " is not a line speed (1200, 2400, ..., 115200, 230400)");
    }
    return static_cast<int>(baud);
}

// Reads one entry of "devices" and claims its slave address, data id and name as it goes.
// `slavesOnLine` must be the map of the device's own line, while `taken` spans the site. Paths are
// resolved before they are checked, so messages show the full path that was looked for.
SiteDevice ReadDevice(const YAML::Node& node, const std::string& file, const fs::path& folder,
                      std::map<int, int>& slavesOnLine, Taken& taken) {
    if (!node.IsMap()) {
        ThrowSiteError(file, FileLine(node), "each entry of \"devices\" must be a map");
    }
    const SiteFields fields(
        node, file, "device",
        {"plugin", "slave", "dataId", "name", "settings", "workdir", "interval", "unit"});
    SiteDevice device;
    device.fileLine = fields.MapLine();
    device.plugin = Resolve(folder, fields.Required("plugin"));
    if (!Exists(device.plugin)) {
        fields.Fail("plugin", "plug-in file " + device.plugin + " does not exist");
    }
    device.slave = static_cast<int>(fields.RequiredInteger("slave", 1, 247));
    // A second device with this address leaves the first entry in place, and its line goes into
    // the message.
    const auto [slave, newSlave] = slavesOnLine.emplace(device.slave, fields.Line("slave"));
    if (!newSlave) {
        fields.Fail("slave", "slave " + std::to_string(device.slave) +
                                 " is already on this line (line " + std::to_string(slave->second) +
                                 ")");
    }
    // The upper limit is the largest 32-bit unsigned value, so the cast loses nothing; 0 is
    // refused.
    device.dataId = static_cast<std::uint32_t>(fields.RequiredInteger("dataId", 1, 4294967295LL));
    const auto [dataId, newDataId] = taken.dataIds.emplace(device.dataId, fields.Line("dataId"));
    if (!newDataId) {
        fields.Fail("dataId", "data id " + std::to_string(device.dataId) +
                                  " is already given at line " + std::to_string(dataId->second) +
                                  ": history rows are kept by data id, so two devices would mix "
                                  "their records");
    }
    device.name = TakeName(fields, taken.deviceNames, "device", "");
    // Without the key, `settings` stays empty, which stands for an empty settings object, and no
    // file is looked for.
    if (const auto settings = fields.Scalar("settings")) {
        device.settings = Resolve(folder, *settings);
        if (!Exists(device.settings)) {
            fields.Fail("settings", "settings file " + device.settings + " does not exist");
        }
    }
    // The default "." resolves to the site file's folder itself.
    device.workdir = Resolve(folder, fields.Scalar("workdir").value_or("."));
    std::error_code error;
    if (!fs::is_directory(device.workdir, error)) {
        fields.Fail("workdir", device.workdir + " is not a directory");
    }
    device.intervalSeconds = fields.Number("interval", 0.001, kLongestSeconds, 1.0);
    // Read only when given, so that "no unit" stays apart from a number; the server then goes by
    // the slave address.
    if (fields.Has("unit")) device.unit = static_cast<int>(fields.RequiredInteger("unit", 1, 247));
    return device;
}

// Reads one entry of "lines": first the port and its claim, then the name, the serial settings and
// timing, and last the devices. Keys left out take the default written beside their range.
SiteLine ReadLine(const YAML::Node& node, const std::string& file, const fs::path& folder,
                  Taken& taken) {
    if (!node.IsMap()) {
        ThrowSiteError(file, FileLine(node), "each entry of \"lines\" must be a map");
    }
    const SiteFields fields(node, file, "line",
                            {"port", "name", "baud", "parity", "stopBits", "timeout", "retries",
                             "silence", "offlineAfter", "backoff", "backoffLimit", "devices"});
    SiteLine line;
    line.fileLine = fields.MapLine();
    const std::string port = fields.Required("port");
    // The exact word "simulate" stands for no port at all. Such a line leaves `port` empty and
    // claims nothing in `taken.ports`, so a site may have several.
    line.simulate = port == "simulate";
    if (IsNetworkPort(port)) {
        line.port = port;
        TakeServer(fields, port, taken);
    } else if (!line.simulate) {
        line.port = Resolve(folder, port);
        // Two names of one device, such as a link and the path it leads to,
        // are one port: the second line could never open it.
        const PortIdentity identity = IdentifyPort(line.port);
        const auto [earlier, added] =
            taken.ports.emplace(identity.key, TakenPort{fields.Line("port"), line.port});
        if (!added) fields.Fail("port", PortTakenText(line.port, identity, earlier->second));
    }
    line.name =
        TakeName(fields, taken.names, "line", ": its topics on the broker would be the same");
    line.baud = LineSpeed(fields);
    const std::string parity = fields.Scalar("parity").value_or("N");
    // Just the three one-letter texts pass, so the first character below is the whole value; a
    // small "n" is refused.
    if (parity != "N" && parity != "E" && parity != "O") {
        fields.Fail("parity", parity + " is not N, E or O");
    }
    line.parity = parity[0];
    line.stopBits = static_cast<int>(fields.Integer("stopBits", 1, 2, 1));
    line.timeoutMs = static_cast<int>(fields.Integer("timeout", 1, 60000, 1000));
    line.retries = static_cast<int>(fields.Integer("retries", 0, 10, 1));
    // Left unset without the key, which makes FrameSilenceSeconds work the silence out from the
    // speed, parity and stop bits. The fallback 0 is therefore not used.
    if (fields.Has("silence")) line.silenceMs = fields.Number("silence", 0.001, 1000, 0);
    line.offlineAfterCycles = static_cast<int>(fields.Integer("offlineAfter", 1, 1000000, 3));
    line.backoffSeconds = fields.Number("backoff", 0.001, kLongestSeconds, 5);
    // A first period beyond a minute raises the default limit with it.
    line.backoffLimitSeconds =
        fields.Number("backoffLimit", 0.001, kLongestSeconds, std::max(60.0, line.backoffSeconds));
    // The default limit is at least the first period, so this can be true only for a limit that
    // was given, and reading its text back finds a value. With no "backoff" key, a limit of 3
    // gives "3 is less than backoff (5)"; the "5" here must follow the default used above.
    if (line.backoffLimitSeconds < line.backoffSeconds) {
        fields.Fail("backoffLimit", *fields.Scalar("backoffLimit") + " is less than backoff (" +
                                        fields.Scalar("backoff").value_or("5") + ")");
    }
    if (!fields.Has("devices")) ThrowSiteError(file, line.fileLine, "key \"devices\" is missing");
    const YAML::Node devices = fields.Value("devices");
    // A "devices" key with nothing after it is a null, not a sequence, and gets the same message
    // as an empty list.
    if (!devices.IsSequence() || devices.size() == 0) {
        fields.Fail("devices", "needs a list of at least one device");
    }
    // A fresh map for each line: slave 1 may stand on two lines, as they are separate buses, while
    // data ids and device names are checked through `taken`.
    std::map<int, int> slavesOnLine;
    for (const YAML::Node& device : devices) {
        line.devices.push_back(ReadDevice(device, file, folder, slavesOnLine, taken));
    }
    return line;
}

// A site that publishes to a broker names every line in its topics; without
// one, a line with no name keeps working and gets no topic.
void RefuseUnnamedLines(const SiteConfig& site, const std::vector<std::string>& faults) {
    // A null `mqtt` means no broker, so ReadSite must have filled it in before this check.
    if (site.mqtt.isNull()) return;
    for (std::size_t k = 0; k < site.lines.size(); ++k) {
        // `faults` runs parallel to `site.lines`: entry k tells why line k got no name, and is
        // empty where there is nothing to report.
        if (faults[k].empty()) continue;
        ThrowSiteError(site.path, site.lines[k].fileLine,
                       "key \"name\" is missing: the line publishes its health to the broker "
                       "under its name, and " +
                           faults[k]);
    }
}

// The allow-list's entries name the site's devices by name or data id.
WriteSettings ReadSiteWrites(const YAML::Node& node, const SiteConfig& site) {
    // Both maps lead to a data id, so the second maps each id to itself. A device with no name can
    // be reached by its id alone. ReadLine has refused repeated names and ids by now, so emplace
    // drops no device.
    std::map<std::string, std::uint32_t> names;
    std::map<std::uint32_t, std::uint32_t> dataIds;
    for (const SiteLine& line : site.lines) {
        for (const SiteDevice& device : line.devices) {
            if (!device.name.empty()) names.emplace(device.name, device.dataId);
            dataIds.emplace(device.dataId, device.dataId);
        }
    }
    return ReadWriteSettings(node, site.path, names, dataIds);
}

}  // namespace

double FrameSilenceSeconds(const SiteLine& line) {
    // The setting is in milliseconds: a silence of 5 gives 0.005 seconds. It replaces the derived
    // value outright, even where it is shorter.
    return line.silenceMs ? *line.silenceMs / 1000
                          : DefaultFrameSilence(line.baud, line.parity, line.stopBits);
}

// Reads the top level of the document. Optional parts whose key is absent keep the defaults of
// SiteConfig, so later code can tell "not given" from a value.
SiteConfig ReadSite(const YAML::Node& root, const std::string& file, const std::string& folder) {
    SiteConfig site;
    site.path = file;
    if (!root.IsMap()) {
        ThrowSiteError(file, FileLine(root), "the top level must be a map with the key lines");
    }
    const SiteFields fields(root, file, "site",
                            {"site", "lines", "mqtt", "http", "members", "commitInterval",
                             "freeSpaceFloor", "writes", "modbusServer"});
    if (const auto id = fields.Scalar("site")) {
        const std::string fault = SiteIdFault(*id);
        if (!fault.empty()) fields.Fail("site", "\"" + tools::VisibleText(*id) + "\" " + fault);
        site.site = *id;
    }
    if (!fields.Has("lines")) ThrowSiteError(file, fields.MapLine(), "key \"lines\" is missing");
    const YAML::Node lines = fields.Value("lines");
    if (!lines.IsSequence() || lines.size() == 0) {
        fields.Fail("lines", "needs a list of at least one line");
    }
    // One record for all lines; a new one for each line would let two lines take the same port or
    // data id.
    Taken taken;
    for (const YAML::Node& line : lines) {
        site.lines.push_back(ReadLine(line, file, folder, taken));
    }
    site.mqttPath = file;
    if (fields.Has("mqtt")) {
        site.mqttLine = fields.Line("mqtt");
        site.mqtt = SiteMqttMap(fields.Value("mqtt"), site.mqttLine, file);
    }
    // NameLinesByPort runs with or without a broker, as it is called for the argument; what it
    // reports counts only when there is one. It has to come after all the lines are read, since a
    // name taken from a port must be unique in the site.
    RefuseUnnamedLines(site, NameLinesByPort(site.lines));
    if (fields.Has("http")) site.http = ReadHttpSettings(fields.Value("http"), file, folder);
    if (fields.Has("modbusServer")) {
        site.modbusServer = ReadModbusServerSettings(fields.Value("modbusServer"), file);
    }
    // The guard keeps `commitSeconds` unset when the key is absent; the fallback 1 is there only
    // because Number asks for one.
    if (fields.Has("commitInterval")) {
        site.commitSeconds = fields.Number("commitInterval", 0.01, 3600, 1);
    }
    if (fields.Has("freeSpaceFloor")) {
        const std::string text = fields.Required("freeSpaceFloor");
        site.freeSpaceFloor = ParseSpaceFloor(text);
        // An empty result means the text has not the form of a floor, and the message then adds
        // the form that is expected.
        if (!site.freeSpaceFloor) {
            fields.Fail("freeSpaceFloor",
                        "\"" + tools::VisibleText(text) + "\" " + kSpaceFloorForm);
        }
    }
    // This must follow the loop over the lines, as the entries are matched against the devices
    // read there.
    if (fields.Has("writes")) site.writes = ReadSiteWrites(fields.Value("writes"), site);
    if (fields.Has("members")) {
        site.members = (fs::path(folder) / fields.Required("members")).lexically_normal().string();
    }
    if (!file.empty()) {
        site.mqttWhere = "site file " + file;
        // Lines count from 1, so 0 means the site has no "mqtt" key and the text ends with the
        // file's name. On the command line `mqttWhere` stays empty.
        if (site.mqttLine > 0) site.mqttWhere += ", line " + std::to_string(site.mqttLine);
    }
    return site;
}

SiteConfig LoadSiteFile(const std::string& path) {
    // Made absolute before anything else, because ParseSiteText takes the folder from it: a bare
    // "site.yaml" has an empty parent path, and the paths in the file would then stay relative.
    const std::string file = fs::absolute(path).lexically_normal().string();
    return ParseSiteText(file, ReadSiteText(file));
}

SiteConfig ParseSiteText(const std::string& file, const std::string& text) {
    const YAML::Node root = ParseSite(file, text);
    // The site file itself is not opened here, and its path serves for messages and the folder.
    // The plug-ins, settings files and working directories it names are still looked up on disk.
    return ReadSite(root, file, fs::path(file).parent_path().string());
}

}  // namespace drvhost
