/*
 * Turns the settings' threshold entries into four maps keyed by signal name. LoadThresholdMaps
 * empties the maps, then offers each usable entry to StoreKind once per row of kKinds. Each row is
 * accepted or skipped by itself, so one entry may fill any number of the maps. No lock is taken
 * here: UniDataDevice::InitSetting holds jsonMutex_ around the call.
 */
#include "generic_device/threshold_settings.h"

#include <iterator>
#include <string>

#include "generic_device/setting_text.h"

namespace generic_device {

namespace {

// The setting keys of one threshold kind and the suffix of its alarm id.
struct ThresholdKind {
    const char* valueKey;
    const char* recoverKey;
    const char* levelKey;
    const char* suffix;
};

const ThresholdKind kKinds[] = {
    {"UpValue", "UpReconverValue", "UpAlarmLevel", "001"},
    {"Up2Value", "Up2ReconverValue", "Up2AlarmLevel", "002"},
    {"LowValue", "LowReconverValue", "LowAlarmLevel", "003"},
    {"Low2Value", "Low2ReconverValue", "Low2AlarmLevel", "004"},
};

bool IsMissing(const Json::Value& entry, const char* key) {
    return entry[key].isNull();
}

void StoreKind(const Json::Value& entry, const std::string& signal, const std::string& id,
               const ThresholdKind& kind, ThresholdMap& map) {
    if (IsMissing(entry, kind.valueKey) || IsMissing(entry, kind.recoverKey) ||
        IsMissing(entry, kind.levelKey)) {
        return;
    }
    const std::string value = entry[kind.valueKey].asString();
    const std::string recover = entry[kind.recoverKey].asString();
    const std::string level = entry[kind.levelKey].asString();
    if (value.empty() || recover.empty() || level.empty()) return;
    // ID "12" in the "003" row gives the alarm id "12003". Assignment replaces an earlier entry of
    // the same signal and kind, and the state starts as not raised.
    map[signal] = ThresholdEntry(id + kind.suffix, LeadingFloat(value), LeadingFloat(recover),
                                 false, LeadingInt32(level));
}

// The text form of a required member, empty when it is absent or null.
std::string RequiredText(const Json::Value& entry, const char* key) {
    const Json::Value& member = entry[key];
    return member.isNull() ? std::string() : member.asString();
}

}  // namespace

void LoadThresholdMaps(const Json::Value& settings, ThresholdMaps maps) {
    // Position n receives row n of kKinds, so both orders must match. A row added there without a
    // map here would leave a null pointer for the loop below.
    ThresholdMap* const targets[std::size(kKinds)] = {&maps.up, &maps.up2, &maps.low, &maps.low2};
    // Clearing comes before the checks, so settings without a threshold object leave no old limits
    // behind.
    for (ThresholdMap* map : targets) map->clear();
    const Json::Value& thresholds = settings["thresholdSetting"];
    if (!thresholds.isObject()) return;
    for (const Json::Value& entry : thresholds) {
        if (!entry.isObject()) continue;
        const std::string id = RequiredText(entry, "ID");
        if (id.empty()) continue;
        const std::string signal = RequiredText(entry, "SignalName");
        if (signal.empty()) continue;
        for (std::size_t kind = 0; kind < std::size(kKinds); ++kind) {
            StoreKind(entry, signal, id, kKinds[kind], *targets[kind]);
        }
    }
}

}  // namespace generic_device
