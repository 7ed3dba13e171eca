/*
 * Takes a device through its settings and, separately, through the return of a stored record.
 * Settings the device refuses end in a thrown tools::UsageError that names the likeliest culprit.
 * A record that cannot be restored is only reported through `say` and a false return, so the
 * caller decides whether to go on without it.
 */
#include "tools/drvhost/plugin/device_setup.h"

#include <cstdint>
#include <ctime>
#include <exception>

#include "host/sp_modbus.h"
#include "tools/common/command_line.h"

namespace drvhost {
namespace {

std::string LocalTimeText(std::int64_t seconds) {
    const auto time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    // The "?" stands whenever the time cannot be converted, so the text is never empty.
    char text[32] = "?";
    if (localtime_r(&time, &parts) != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    }
    return text;
}

// The sink stores no history while the device restores a record.
class RestoringScope {
public:
    explicit RestoringScope(HostSink& sink) : sink_(sink) { sink_.SetRestoring(true); }
    ~RestoringScope() { sink_.SetRestoring(false); }
    RestoringScope(const RestoringScope&) = delete;
    RestoringScope& operator=(const RestoringScope&) = delete;

private:
    HostSink& sink_;
};

}  // namespace

std::string ConfigureDevice(SPModbus& device, const HostSettings& settings,
                            const std::string& settingsPath, const std::string& workdir) {
    for (const auto& [id, setting] : settings.aoSettings) device.AoSettings()[id] = setting;
    const std::string source =
        settingsPath.empty() ? "an empty settings object" : "settings file " + settingsPath;
    // Worked out before InitSetting so that the handler below can name the map file when the
    // device throws.
    const std::string map =
        SignalMapFile(settings.device, workdir, device.DataId(), device.DeviceType());
    bool accepted = false;
    try {
        accepted = device.InitSetting(settings.device);
    } catch (const std::exception& error) {
        // The most specific cause is named first: an unreadable mode, then the signal map if one
        // is in use, and the settings source when neither applies.
        const std::string mode = UnreadableMode(settings.device);
        if (!mode.empty()) {
            throw tools::UsageError("the plug-in rejected " + source + ": appSetting b_mode is " +
                                    mode + ", not a mode number: " + error.what());
        }
        if (!map.empty()) {
            throw tools::UsageError("the plug-in rejected signal map file " + map + ": " +
                                    error.what());
        }
        throw tools::UsageError("the plug-in rejected " + source + ": " + error.what());
    }
    // A refusal by return value brings no reason with it, unlike an exception, so only the source
    // can be named.
    if (!accepted) throw tools::UsageError("the plug-in did not accept " + source);
    return MissingAlarmSource(settings.device, workdir, map);
}

bool RestoreRecord(SPModbus& device, const HistoryStore::Record& stored, HostSink& sink,
                   const std::function<void(const std::string&)>& say) {
    // The record's head is the data id it was taken under, in native order.
    std::uint32_t heldId = 0;
    if (stored.bytes.size() >= sizeof heldId) {
        std::memcpy(&heldId, stored.bytes.data(), sizeof heldId);
    }
    // The size is tested again because heldId stays 0 for a short record, which would pass as a
    // match for data id 0.
    if (stored.bytes.size() < sizeof heldId || heldId != device.DataId()) {
        say("the newest stored record of data id " + std::to_string(device.DataId()) +
            (stored.bytes.size() < sizeof heldId ? " is too short"
                                                 : " holds data id " + std::to_string(heldId)) +
            "; not restored");
        return false;
    }
    bool accepted = false;
    {
        // The inner block ends the restoring state as soon as the load is over, also when
        // LoadFromCache throws.
        const RestoringScope restoring(sink);
        accepted = device.LoadFromCache(stored.bytes.data(), static_cast<int>(stored.bytes.size()));
    }
    if (!accepted) {
        say("the device did not accept the stored record of " +
            std::to_string(stored.bytes.size()) + " bytes");
        return false;
    }
    say("restored the record of " + LocalTimeText(stored.time) + " from history");
    return true;
}

}  // namespace drvhost
