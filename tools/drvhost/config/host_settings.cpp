/*
 * Turns the settings JSON into HostSettings and works out which alarm source the selected mode
 * depends on. LoadHostSettings reads and parses the file, and ParseHostSettings keeps the whole
 * document for the device, lists the keys nobody reads and converts aoSetting strictly.
 * UnreadableMode, SignalMapFile and MissingAlarmSource then work on settings JSON, sharing
 * ModeValue and SelectedMode so that they agree on the mode. SignalMapFile returns an empty path
 * when it finds no map, which is the form in which MissingAlarmSource expects that news.
 */
#include "tools/drvhost/config/host_settings.h"

#include <sys/stat.h>

#include <cstdlib>
#include <set>
#include <utility>

#include "tools/common/command_line.h"
#include "tools/common/json_file.h"
#include "tools/drvhost/config/bounded_file.h"

namespace drvhost {
namespace {

// Also the mode assumed when the settings name none: both callers pass it to SelectedMode as the
// current mode.
constexpr int kSignalMapMode = 1;
// MissingAlarmSource spells this number out in its message, so the two must change together.
constexpr int kThresholdMode = 5;

[[noreturn]] void Reject(const std::string& path, const std::string& what) {
    throw tools::UsageError("settings file " + path + ": " + what);
}

// Strict on purpose of type: 1 or the string "true" is refused, not converted.
bool Flag(const Json::Value& value, const std::string& path, const std::string& where) {
    if (!value.isBool()) Reject(path, where + " must be true or false");
    return value.asBool();
}

// The result is narrowed to single precision, so 25.3 is held as about 25.299999. A number written
// as a string is refused.
float Real(const Json::Value& value, const std::string& path, const std::string& where) {
    if (!value.isNumeric()) Reject(path, where + " must be a number");
    return value.asFloat();
}

SMDVDevice::BAOSetting ParseAoSetting(const Json::Value& object, const std::string& path,
                                      const std::string& id) {
    const std::string at = "aoSetting \"" + id + "\"";
    if (!object.isObject()) Reject(path, at + " must be an object");
    SMDVDevice::BAOSetting setting;
    // Only the fields present are visited; the others keep what a default-constructed BAOSetting
    // holds.
    for (const std::string& field : object.getMemberNames()) {
        const Json::Value& value = object[field];
        std::string where = at;
        where.append(" field ").append(field);
        if (field == "absEnabled") {
            setting.absEnabled = Flag(value, path, where);
        } else if (field == "absThreshold") {
            setting.absThreshold = Real(value, path, where);
        } else if (field == "percentEnabled") {
            setting.percentEnabled = Flag(value, path, where);
        } else if (field == "percentThreshold") {
            setting.percentThreshold = Real(value, path, where);
        } else if (field == "periodEnabled") {
            setting.periodEnabled = Flag(value, path, where);
        } else if (field == "periodMinutes") {
            setting.periodMinutes = Real(value, path, where);
        } else if (field == "lastReportTime") {
            // isInt64 first: asLargestInt throws for a whole number above its range.
            if (!value.isIntegral() || !value.isInt64() || value.asLargestInt() < 0 ||
                value.asLargestInt() > 0xFFFFFFFFLL) {
                Reject(path, where + " must be seconds since the epoch");
            }
            // The checks above leave 0 to 4294967295, so the cast loses nothing. A whole number in
            // another notation, such as 1.5e9, passes them; 1.5 does not.
            setting.lastReportTime = static_cast<std::uint32_t>(value.asLargestInt());
        } else if (field == "lastReportValue") {
            setting.lastReportValue = Real(value, path, where);
        } else {
            // An unknown field stops the run here, whereas unknown keys in the other sections are
            // only reported by NameUnread.
            Reject(path, std::string(at).append(" has an unknown field ").append(field));
        }
    }
    return setting;
}

// Both levels are tested first because jsoncpp does not allow looking up a key in a string, number
// or array. The result is a reference, so the null value returned for a missing section has to be
// static; a local one would be gone on return.
const Json::Value& ModeValue(const Json::Value& settings) {
    static const Json::Value kNone;
    if (!settings.isObject() || !settings["appSetting"].isObject()) return kNone;
    return settings["appSetting"]["b_mode"];
}

// The operating mode the settings select, read as the device reads it.
long SelectedMode(const Json::Value& settings, long current) {
    const Json::Value& mode = ModeValue(settings);
    if (mode.isNull() || mode.isObject() || mode.isArray()) return current;
    // Number and string forms both work: 5 and "5" select mode 5. Text that does not start with a
    // number gives 0, which matches neither mode constant, so it does not fall back to the current
    // mode.
    return std::strtol(mode.asString().c_str(), nullptr, 10);
}

// A member the device takes the text of: present, not null, with a text
// form that is not empty.
bool HasText(const Json::Value& entry, const char* key) {
    // The entry must be an object, which CompleteThresholdEntry checks before it calls this.
    if (!entry.isMember(key)) return false;
    const Json::Value& value = entry[key];
    // Objects and arrays are ruled out before asString, which throws for them. The number 0 has
    // the text "0" and so counts as present.
    if (value.isNull() || value.isObject() || value.isArray()) return false;
    return !value.asString().empty();
}

// An entry of "thresholdSetting" from which the device stores at least one
// threshold: its ID, its signal name and one kind's three values.
bool CompleteThresholdEntry(const Json::Value& entry) {
    if (!entry.isObject() || !HasText(entry, "ID") || !HasText(entry, "SignalName")) return false;
    static const char* const kKinds[][3] = {{"UpValue", "UpReconverValue", "UpAlarmLevel"},
                                            {"Up2Value", "Up2ReconverValue", "Up2AlarmLevel"},
                                            {"LowValue", "LowReconverValue", "LowAlarmLevel"},
                                            {"Low2Value", "Low2ReconverValue", "Low2AlarmLevel"}};
    for (const auto& kind : kKinds) {
        // The three values must come from the same kind: UpValue and UpReconverValue with
        // LowAlarmLevel do not make a complete entry.
        if (HasText(entry, kind[0]) && HasText(entry, kind[1]) && HasText(entry, kind[2])) {
            return true;
        }
    }
    return false;
}

bool AnyThresholdEntry(const Json::Value& settings) {
    // The settings must be an object or null for this lookup; MissingAlarmSource returns early for
    // anything that is not an object.
    const Json::Value& thresholds = settings["thresholdSetting"];
    if (!thresholds.isObject()) return false;
    for (const Json::Value& entry : thresholds) {
        if (CompleteThresholdEntry(entry)) return true;
    }
    return false;
}

// What each part of the settings holds that someone reads: the device in one
// of its modes, or drvhost itself.
const std::set<std::string> kTopKeys = {"appSetting", "thresholdSetting", "aoSetting", "mqtt"};
const std::set<std::string> kAppKeys = {"b_mode"};
// The value names appear in kKinds of CompleteThresholdEntry as well. One added only there would
// still be reported as unread.
const std::set<std::string> kThresholdKeys = {"ID",
                                              "SignalName",
                                              "NMAlarmID",
                                              "SignalNumber",
                                              "UpValue",
                                              "UpReconverValue",
                                              "UpAlarmLevel",
                                              "Up2Value",
                                              "Up2ReconverValue",
                                              "Up2AlarmLevel",
                                              "LowValue",
                                              "LowReconverValue",
                                              "LowAlarmLevel",
                                              "Low2Value",
                                              "Low2ReconverValue",
                                              "Low2AlarmLevel"};

// The set keeps its keys sorted, so the list is the same on each run: aoSetting, appSetting, mqtt,
// thresholdSetting for the top level.
std::string KeyList(const std::set<std::string>& keys) {
    std::string list;
    for (const std::string& key : keys) list.append(list.empty() ? "" : ", ").append(key);
    return list;
}

// Adds one line to `unread` for each key outside `known`; a section that is absent or not an
// object adds nothing. `where` is empty or ends in a space, because the word key follows it
// directly: "appSetting " and an unknown key x give: appSetting key "x" is read by no mode of the
// device: ignored (its keys: b_mode).
void NameUnread(const Json::Value& object, const std::set<std::string>& known,
                const std::string& path, const std::string& where,
                std::vector<std::string>& unread) {
    if (!object.isObject()) return;
    for (const std::string& key : object.getMemberNames()) {
        if (known.count(key) != 0) continue;
        std::string line = "settings file ";
        line.append(path).append(": ").append(where).append("key \"");
        // A key may hold a line break, which would split the message; VisibleText writes it as
        // \x0a.
        line.append(tools::VisibleText(key))
            .append("\" is read by no mode of the device: ignored (");
        line.append(where.empty() ? "keys: " : "its keys: ").append(KeyList(known)).append(")");
        unread.push_back(std::move(line));
    }
}

// Fields of aoSetting are left out because ParseAoSetting refuses unknown ones itself, and keys
// inside mqtt are not looked at here. The root must already be known to be an object.
std::vector<std::string> UnreadKeys(const Json::Value& root, const std::string& path) {
    std::vector<std::string> unread;
    NameUnread(root, kTopKeys, path, "", unread);
    NameUnread(root["appSetting"], kAppKeys, path, "appSetting ", unread);
    const Json::Value& thresholds = root["thresholdSetting"];
    if (thresholds.isObject()) {
        for (const std::string& entry : thresholds.getMemberNames()) {
            NameUnread(thresholds[entry], kThresholdKeys, path,
                       "thresholdSetting \"" + tools::VisibleText(entry) + "\" ", unread);
        }
    }
    return unread;
}

}  // namespace

HostSettings ParseHostSettings(const Json::Value& root, const std::string& path) {
    if (!root.isObject()) Reject(path, "the top level must be a JSON object");
    HostSettings settings;
    settings.device = root;
    // Done before aoSetting is looked at, so the early return for a file without that section
    // still carries the list.
    settings.unread = UnreadKeys(root, path);
    const Json::Value& ao = root["aoSetting"];
    // A missing aoSetting and an explicit null are treated alike; any other value that is not an
    // object is refused.
    if (ao.isNull()) return settings;
    if (!ao.isObject()) Reject(path, "aoSetting must be an object");
    for (const std::string& id : ao.getMemberNames()) {
        settings.aoSettings[id] = ParseAoSetting(ao[id], path, id);
    }
    return settings;
}

HostSettings LoadHostSettings(const std::string& path) {
    // An empty path means that no settings file was given, which is not a fault.
    if (path.empty()) return {};
    const std::string what = "settings file";
    return ParseHostSettings(
        tools::ParseJsonText(what, path, ReadBoundedFile(path, what, kSettingsFileLimit).bytes),
        path);
}

// Names the kind of a mode value that has no text form. Empty means that the mode can be read or
// is not set, so callers test for an empty result before they use SelectedMode.
std::string UnreadableMode(const Json::Value& settings) {
    const Json::Value& mode = ModeValue(settings);
    if (mode.isObject()) return "an object";
    if (mode.isArray()) return "an array";
    return {};
}

std::string SignalMapFile(const Json::Value& settings, const std::string& workdir,
                          std::uint32_t dataId, const std::string& deviceType) {
    if (!UnreadableMode(settings).empty()) return {};
    if (SelectedMode(settings, kSignalMapMode) != kSignalMapMode) return {};
    const std::string id = std::to_string(dataId);
    for (const char* folder : {"/ini/", "/ini/vizudu/"}) {
        for (const std::string& name : {id, deviceType}) {
            for (const char* extension : {".yaml", ".ini"}) {
                std::string candidate = workdir;
                candidate.append(folder).append(name).append(extension);
                struct stat info {};
                // Any stat failure, not just a missing file, moves on to the next candidate.
                if (stat(candidate.c_str(), &info) != 0) continue;
                // The device passes over anything but a regular file; one
                // placed where the map belongs is a mistake to name.
                CheckBoundedFile(candidate, "signal map file", kSignalMapFileLimit);
                return candidate;
            }
        }
    }
    return {};
}

// Gives a message for the caller to show and does not throw, since the device can run without
// alarms. Empty means there is nothing to report, which includes modes other than the two tested
// here.
std::string MissingAlarmSource(const Json::Value& settings, const std::string& workdir,
                               const std::string& map) {
    if (!settings.isObject() || !UnreadableMode(settings).empty()) return {};
    const long mode = SelectedMode(settings, kSignalMapMode);
    if (mode == kSignalMapMode && map.empty()) {
        return "no signal map under " + workdir + "/ini/: per-signal alarms and reports are off";
    }
    if (mode == kThresholdMode && !AnyThresholdEntry(settings)) {
        return "no complete thresholdSetting entry in mode 5: threshold alarms are off";
    }
    return {};
}

}  // namespace drvhost
