/*
 * Compares two readings of a site so that a running host can tell which lines to start, stop, set
 * up again or leave alone. DiffSites pairs the lines of both by LineKey and sorts the pairs with
 * SameLine, which also weighs the texts of the devices' settings files. Those texts come from
 * ReadSettingsTexts, to be taken at each reading, since the configuration itself holds only paths.
 * StartOnlyChanges and SameWrites answer separately for settings that belong to no line.
 */
#include "tools/drvhost/config/site_diff.h"

#include <optional>
#include <set>

#include "tools/drvhost/config/bounded_file.h"

namespace drvhost {
namespace {

// A path without an entry reads as empty, which covers a device that names no settings file. A
// missing entry and an empty file therefore compare equal.
std::string TextOf(const FileTexts& texts, const std::string& path) {
    const auto found = texts.find(path);
    return found == texts.end() ? std::string() : found->second;
}

// Compares the settings file by path and by text, so an edit under the same name counts as a
// change. The plug-in is compared by its path alone.
bool SameDevice(const SiteDevice& before, const FileTexts& beforeTexts, const SiteDevice& after,
                const FileTexts& afterTexts) {
    return before.plugin == after.plugin && before.slave == after.slave &&
           before.dataId == after.dataId && before.settings == after.settings &&
           before.workdir == after.workdir && before.intervalSeconds == after.intervalSeconds &&
           before.name == after.name &&
           TextOf(beforeTexts, before.settings) == TextOf(afterTexts, after.settings);
}

bool SameHttp(const HttpSettings& a, const HttpSettings& b) {
    return a.enabled == b.enabled && a.address == b.address && a.port == b.port &&
           a.certFile == b.certFile && a.keyFile == b.keyFile && a.usersFile == b.usersFile;
}

bool SameFloor(const std::optional<SpaceFloor>& a, const std::optional<SpaceFloor>& b) {
    // Past this line both are set or both are empty, so !a below stands for both and the
    // dereferences are valid.
    if (a.has_value() != b.has_value()) return false;
    return !a || (a->kind == b->kind && a->bytes == b->bytes && a->percent == b->percent);
}

bool SameModbusServer(const ModbusServerSettings& a, const ModbusServerSettings& b) {
    return a.enabled == b.enabled && a.address == b.address && a.port == b.port &&
           a.idleSeconds == b.idleSeconds && a.writes == b.writes && a.writers == b.writers;
}

}  // namespace

// The result names settings by their site file keys, in the fixed order of the tests here; it is
// empty when none of them differ.
std::vector<std::string> StartOnlyChanges(const SiteConfig& before, const SiteConfig& after) {
    std::vector<std::string> changed;
    if (before.site != after.site) changed.emplace_back("site");
    if (before.mqtt != after.mqtt || before.mqttPath != after.mqttPath) {
        changed.emplace_back("mqtt");
    }
    if (!SameHttp(before.http, after.http)) changed.emplace_back("http");
    if (before.members != after.members) changed.emplace_back("members");
    if (before.commitSeconds != after.commitSeconds) changed.emplace_back("commitInterval");
    if (!SameFloor(before.freeSpaceFloor, after.freeSpaceFloor)) {
        changed.emplace_back("freeSpaceFloor");
    }
    if (!SameModbusServer(before.modbusServer, after.modbusServer)) {
        changed.emplace_back("modbusServer");
    }
    return changed;
}

// The allowed writes are compared place by place, so the same entries in another order count as a
// change. The sizes are compared first, which keeps the index valid in both lists.
bool SameWrites(const WriteSettings& before, const WriteSettings& after) {
    if (before.given != after.given || before.broker != after.broker ||
        before.allow.size() != after.allow.size()) {
        return false;
    }
    for (std::size_t k = 0; k < before.allow.size(); ++k) {
        const WriteAllow& a = before.allow[k];
        const WriteAllow& b = after.allow[k];
        if (a.dataId != b.dataId || a.reg != b.reg || a.count != b.count || a.min != b.min ||
            a.max != b.max || a.confirm != b.confirm) {
            return false;
        }
    }
    return true;
}

// The name by which a line is known again in the next reading. Simulated lines have no port to
// tell them apart, so they go by name, or else by their place among the unnamed simulated ones:
// unnamed, "b", unnamed gives "simulated #0", "simulated b", "simulated #1". Names may not hold
// '#', so the two forms cannot meet.
std::string LineKey(const SiteConfig& site, std::size_t line) {
    const SiteLine& config = site.lines.at(line);
    if (!config.simulate) return "port " + config.port;
    if (!config.name.empty()) return "simulated " + config.name;
    std::size_t place = 0;
    for (std::size_t k = 0; k < line; ++k) {
        if (site.lines[k].simulate && site.lines[k].name.empty()) ++place;
    }
    return "simulated #" + std::to_string(place);
}

bool SameLine(const SiteLine& before, const FileTexts& beforeTexts, const SiteLine& after,
              const FileTexts& afterTexts) {
    if (before.port != after.port || before.simulate != after.simulate ||
        before.name != after.name || before.baud != after.baud || before.parity != after.parity ||
        before.stopBits != after.stopBits || before.timeoutMs != after.timeoutMs ||
        before.retries != after.retries || before.silenceMs != after.silenceMs ||
        before.offlineAfterCycles != after.offlineAfterCycles ||
        before.backoffSeconds != after.backoffSeconds ||
        before.backoffLimitSeconds != after.backoffLimitSeconds ||
        before.devices.size() != after.devices.size()) {
        return false;
    }
    // Devices are compared in order, so swapping two of them makes the line a changed one.
    for (std::size_t k = 0; k < before.devices.size(); ++k) {
        if (!SameDevice(before.devices[k], beforeTexts, after.devices[k], afterTexts)) {
            return false;
        }
    }
    return true;
}

// Both indices are kept in each pair, the old one first, because a line may move: one that goes
// from place 0 to place 1 untouched is unchanged as (0, 1). A line given another port matches no
// old key and so appears once in removed and once in added.
SiteDiff DiffSites(const SiteConfig& before, const FileTexts& beforeTexts, const SiteConfig& after,
                   const FileTexts& afterTexts) {
    std::map<std::string, std::size_t> old;
    for (std::size_t k = 0; k < before.lines.size(); ++k) old[LineKey(before, k)] = k;
    SiteDiff diff;
    // The old lines that found a partner; what is left over at the end was removed.
    std::set<std::size_t> kept;
    for (std::size_t k = 0; k < after.lines.size(); ++k) {
        const auto found = old.find(LineKey(after, k));
        if (found == old.end()) {
            diff.added.push_back(k);
            continue;
        }
        kept.insert(found->second);
        const bool same =
            SameLine(before.lines[found->second], beforeTexts, after.lines[k], afterTexts);
        (same ? diff.unchanged : diff.changed).emplace_back(found->second, k);
    }
    for (std::size_t k = 0; k < before.lines.size(); ++k) {
        if (kept.count(k) == 0) diff.removed.push_back(k);
    }
    return diff;
}

FileTexts ReadSettingsTexts(const SiteConfig& site) {
    FileTexts texts;
    for (const SiteLine& line : site.lines) {
        for (const SiteDevice& device : line.devices) {
            // A file shared by several devices is read once, so they are all compared against the
            // same text even if it changes during the reading.
            if (device.settings.empty() || texts.count(device.settings) != 0) continue;
            texts[device.settings] =
                ReadBoundedFile(device.settings, "settings file", kSettingsFileLimit).bytes;
        }
    }
    return texts;
}

}  // namespace drvhost
