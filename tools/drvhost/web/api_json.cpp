/*
 * Turns the site's state into the JSON of the web pages' API, for the whole site or for one
 * device. Both answers build a device's entry with DeviceState, which finds its line by index and
 * its snapshot by data id; the single device's answer then adds its readings, sorted by the member
 * description. The site's text is either written from one JSON tree or, when the state carries a
 * cache, spliced together from one text per device. That splice depends on the compact format and
 * the final newline of JsonText.
 */
#include "tools/drvhost/web/api_json.h"

#include <json/writer.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "tools/drvhost/web/member_points.h"
#include "tools/drvhost/web/site_json_cache.h"

namespace drvhost {
namespace {

// A device without a snapshot gets an empty array, not null, so a reader can loop over "alarms"
// without a test.
Json::Value AlarmsJson(const DeviceSnapshot* snapshot) {
    Json::Value alarms(Json::arrayValue);
    if (snapshot == nullptr) return alarms;
    for (const ActiveAlarm& alarm : snapshot->alarms) {
        Json::Value item(Json::objectValue);
        item["text"] = alarm.text;
        if (!alarm.label.empty()) item["label"] = alarm.label;
        item["level"] = alarm.level;
        item["since"] = static_cast<Json::Int64>(alarm.since);
        alarms.append(item);
    }
    return alarms;
}

// The pointer is borrowed from the state's map and must not outlive the entry there; null means
// that the device has no snapshot.
const DeviceSnapshot* SnapshotOf(const SiteState& state, std::uint32_t dataId) {
    const auto found = state.snapshots.find(dataId);
    return found == state.snapshots.end() ? nullptr : found->second.get();
}

Json::Value DeviceState(const SiteState& state, const DeviceHealth& device) {
    Json::Value json(Json::objectValue);
    json["dataId"] = static_cast<Json::UInt>(device.dataId);
    if (!device.name.empty()) json["name"] = device.name;
    json["slave"] = device.slave;
    // device.line is an index into the state's lines; at() throws when it is out of range, so a
    // mismatch ends the answer instead of reading past the end.
    const LineHealth& line = state.health.lines.at(device.line);
    json["line"] = line.port;
    if (!line.name.empty()) json["lineName"] = line.name;
    json["online"] = device.online;
    json["lastCycle"] = static_cast<Json::Int64>(device.lastCycleWall);
    json["lastCycleSeconds"] = device.lastCycleSeconds;
    json["cyclesCompleted"] = static_cast<Json::UInt64>(device.cyclesCompleted);
    json["cyclesFailed"] = static_cast<Json::UInt64>(device.cyclesFailed);
    json["consecutiveFailures"] = static_cast<Json::UInt64>(device.consecutiveFailures);
    json["lastError"] = device.lastError;
    if (!device.warning.empty()) json["warning"] = device.warning;
    json["alarms"] = AlarmsJson(SnapshotOf(state, device.dataId));
    return json;
}

// The identity words by their record field names.
void AddIdentity(Json::Value& identity, const std::vector<const Point*>& byMember,
                 const MemberDescription& members) {
    // Keyed by member id. byMember runs parallel to members.Members(), so one index serves both;
    // absent and non-numeric points are left out, and their keys then do not appear in the
    // identity.
    std::map<std::string, double> words;
    for (std::size_t index = 0; index < byMember.size(); ++index) {
        const Point* point = byMember[index];
        if (point != nullptr && point->numeric) words[members.Members()[index].id] = point->number;
    }
    const auto word = [&](const char* id, const char* key) {
        // The count test comes first because words[id] would insert a zero for an absent id.
        if (words.count(id) != 0) identity[key] = static_cast<Json::Int64>(words[id]);
    };
    word("hw_code", "hardwareCode");
    word("sw_version", "softwareVersion");
    if (words.count("serial_hi") != 0 && words.count("serial_lo") != 0) {
        // The high word counts 65536s: 2 and 5 give 131077. Both halves must be present, since one
        // alone would give a wrong number that looks valid. The sum is made in double, which holds
        // two 16-bit words exactly.
        identity["serial"] =
            static_cast<Json::Int64>(words["serial_hi"] * 65536 + words["serial_lo"]);
    }
}

// Describes one member together with its value. Empty texts are left out rather than written as
// "", and a negative decimals means that none is given, while 0 is written.
Json::Value Described(const MemberMeaning& member, const Json::Value& value) {
    Json::Value item(Json::objectValue);
    item["id"] = member.id;
    item["name"] = member.name;
    if (!member.label.empty()) item["label"] = member.label;
    item["quantity"] = member.quantity;
    if (!member.unit.empty()) item["unit"] = member.unit;
    if (member.unitAssumed) item["unitAssumed"] = true;
    if (!member.phase.empty()) item["phase"] = member.phase;
    if (member.decimals >= 0) item["decimals"] = member.decimals;
    if (member.IsState()) {
        // The first text is the normal state: the pages colour the others.
        item["options"] = Json::arrayValue;
        for (const std::string& option : member.options) item["options"].append(option);
        if (!member.labels.empty()) {
            item["labels"] = Json::arrayValue;
            for (const std::string& label : member.labels) item["labels"].append(label);
            // The label is looked up by the text of the value, so a state whose value came as a
            // number or null gets its options and labels but no "valueLabel".
            if (value.isString()) item["valueLabel"] = member.TextLabel(value.asString());
        }
    }
    item["value"] = value;
    return item;
}

// The energy counters of the cycle, which hold while the device is offline.
Json::Value EnergyJson(const EnergyTotals& energy) {
    Json::Value json(Json::objectValue);
    json["skippedSeconds"] = energy.skippedSeconds;
    // A reference into json, so the appends below land in the returned object. It is made an array
    // first, so that no counters would give [] and not null.
    Json::Value& counters = json["counters"];
    counters = Json::Value(Json::arrayValue);
    for (const EnergyCounter& counter : energy.counters) {
        Json::Value item(Json::objectValue);
        item["power"] = counter.power;
        if (!counter.feed.empty()) item["feed"] = counter.feed;
        if (!counter.phase.empty()) item["phase"] = counter.phase;
        item["unit"] = EnergyUnit(counter);
        item["imported"] = counter.imported;
        item["exported"] = counter.exported;
        counters.append(item);
    }
    return json;
}

// A device's entry of /api/site as text, without the newline.
std::string DeviceStateText(const SiteState& state, const DeviceHealth& device) {
    std::string text = JsonText(DeviceState(state, device));
    // JsonText ends its text with a newline, which would otherwise stand between the entries when
    // SiteText joins them.
    text.pop_back();
    return text;
}

// /api/site without its devices: the array is left empty.
Json::Value SiteWithoutDevices(const SiteState& state) {
    Json::Value json(Json::objectValue);
    json["site"] = state.health.site;
    json["time"] = static_cast<Json::Int64>(state.now);
    json["lines"] = Json::Value(Json::arrayValue);
    for (const LineHealth& line : state.health.lines) {
        Json::Value item(Json::objectValue);
        item["port"] = line.port;
        if (!line.name.empty()) item["name"] = line.name;
        item["exchanges"] = static_cast<Json::UInt64>(line.exchanges);
        item["failedExchanges"] = static_cast<Json::UInt64>(line.failedExchanges);
        item["retries"] = static_cast<Json::UInt64>(line.retries);
        item["strayFrames"] = static_cast<Json::UInt64>(line.dropped);
        // null before the line has been polled for a minute.
        item["wireBusyShare"] = line.busyShare ? Json::Value(*line.busyShare) : Json::Value();
        item["portOpen"] = !line.portWaiting;
        if (line.portWaiting) item["portFault"] = line.portFault;
        item["neverQuiet"] = line.neverQuiet;
        item["neverQuietExchanges"] = static_cast<Json::UInt64>(line.neverQuietExchanges);
        json["lines"].append(item);
    }
    // Set even when the site has no devices: SiteText looks for this empty array in the text, and
    // SiteJson appends to it.
    json["devices"] = Json::Value(Json::arrayValue);
    if (state.health.history.kept) {
        Json::Value history(Json::objectValue);
        history["recordsWaiting"] = static_cast<Json::UInt64>(state.health.history.waiting);
        history["recordsDropped"] = static_cast<Json::UInt64>(state.health.history.dropped);
        const HistoryHealth& kept = state.health.history;
        // Without a floor the free-space keys are left out, so that zeros are not taken for a full
        // disk.
        if (kept.floorBytes > 0) {
            history["freeBytes"] = static_cast<Json::UInt64>(kept.freeBytes);
            history["freeSpaceFloorBytes"] = static_cast<Json::UInt64>(kept.floorBytes);
            history["belowFreeSpaceFloor"] = kept.belowFloor;
            history["nothingLeftToTrim"] = kept.nothingLeftToTrim;
            history["recordsTrimmedForSpace"] = static_cast<Json::UInt64>(kept.floorTrimmed);
        }
        json["history"] = history;
    }
    if (state.health.run.broker) {
        Json::Value broker(Json::objectValue);
        broker["connected"] = state.health.run.brokerConnected;
        broker["outboxBacklog"] = static_cast<Json::Int64>(state.health.run.outboxBacklog);
        broker["messagesDropped"] = static_cast<Json::Int64>(state.health.run.messagesDropped);
        json["broker"] = broker;
    }
    return json;
}

}  // namespace

Json::Value SiteJson(const SiteState& state) {
    Json::Value json = SiteWithoutDevices(state);
    for (const DeviceHealth& device : state.health.devices) {
        json["devices"].append(DeviceState(state, device));
    }
    return json;
}

// Without a cache the whole tree is built and written. With one, the cache is handed
// DeviceStateText to make a device's text with, and only the part outside the devices is built as
// a tree here. The shared pointers keep the texts alive until they are joined.
std::string SiteText(const SiteState& state) {
    if (state.siteCache == nullptr) return JsonText(SiteJson(state));
    std::vector<std::shared_ptr<const std::string>> devices;
    devices.reserve(state.health.devices.size());
    std::size_t size = 0;
    for (const DeviceHealth& device : state.health.devices) {
        devices.push_back(state.siteCache->Of(state, device, DeviceStateText));
        // One more for the comma, so that the reserve below covers the whole text.
        size += devices.back()->size() + 1;
    }
    const std::string outside = JsonText(SiteWithoutDevices(state));
    // The members are written in the order of their names, and only "broker"
    // (numbers and a flag) comes before "devices": the first empty array
    // named so is the devices'.
    const std::string empty = "\"devices\":[]";
    // The index of the closing bracket, where the entries go in. In {"devices":[]} the 12
    // characters are found at 1, so at is 12: the text up to "[" is copied first, and "]" with all
    // that follows, the newline included, comes last.
    const std::size_t at = outside.find(empty) + empty.size() - 1;
    std::string text;
    text.reserve(outside.size() + size);
    text.append(outside, 0, at);
    for (std::size_t k = 0; k < devices.size(); ++k) {
        if (k != 0) text += ',';
        text += *devices[k];
    }
    text.append(outside, at, std::string::npos);
    return text;
}

// Returns false for an unknown data id and leaves json as it was; otherwise replaces it with the
// device's entry and its readings.
bool DeviceJson(const SiteState& state, const MemberDescription& members, std::uint32_t dataId,
                Json::Value& json) {
    const auto& devices = state.health.devices;
    const auto match =
        std::find_if(devices.begin(), devices.end(),
                     [&](const DeviceHealth& device) { return device.dataId == dataId; });
    if (match == devices.end()) return false;
    const DeviceHealth* found = &*match;
    json = DeviceState(state, *found);
    const DeviceSnapshot* snapshot = SnapshotOf(state, dataId);
    // An offline device's values are its last ones, flagged as such.
    json["valuesTime"] = snapshot != nullptr
                             ? Json::Value(static_cast<Json::Int64>(snapshot->wallSeconds))
                             : Json::Value();
    // Both are needed: a device that is online but has no snapshot yet has no values to call
    // current.
    json["valuesCurrent"] = found->online && snapshot != nullptr;
    Json::Value identity(Json::objectValue);
    identity["dataId"] = static_cast<Json::UInt>(dataId);
    identity["slave"] = found->slave;
    Json::Value feeds(Json::objectValue);
    Json::Value monitor(Json::arrayValue);
    Json::Value states(Json::arrayValue);
    Json::Value raw(Json::objectValue);
    const DevicePoints* points = snapshot != nullptr ? snapshot->points.get() : nullptr;
    // When there is no reading, or it is not a JSON object, the loop is skipped but the groups are
    // still written below, empty, so the shape of the answer stays the same.
    if (points != nullptr && points->document && points->document->isObject()) {
        // The reading itself where the format carries it: the members as they
        // are, and each value with the JSON type the device wrote it in.
        const Json::Value& document = *points->document;
        const std::vector<const Point*> byMember = PointsOfMembers(*points, members);
        AddIdentity(identity, byMember, members);
        // With no member description there is nothing to sort by, so the document goes out as it
        // is, under "members".
        if (members.Empty()) raw = document;
        for (std::size_t index = 0; index < byMember.size(); ++index) {
            const MemberMeaning& member = members.Members()[index];
            // Leaves out members the reading lacks and those that belong to the identity. rfind
            // from position 0 is a prefix test, so it drops "serial_hi", "serial_lo" and any other
            // id that starts with "serial_".
            if (byMember[index] == nullptr || member.id.rfind("serial_", 0) == 0 ||
                member.id == "hw_code" || member.id == "sw_version") {
                continue;
            }
            // The document is keyed by the member's name, not its id. It is const, so a name it
            // lacks gives null and is not inserted.
            const Json::Value item = Described(member, document[member.name]);
            // Tested before the feed, so a state that belongs to a feed goes to "states" with the
            // feed as a key, and not into "feeds".
            if (member.IsState()) {
                Json::Value stateItem = item;
                if (!member.feed.empty()) stateItem["feed"] = member.feed;
                states.append(stateItem);
            } else if (member.feed.empty()) {
                monitor.append(item);
            } else {
                // A feed's array is made at its first member, so a feed without readings has no
                // key; items keep the order of the member description.
                if (!feeds.isMember(member.feed)) feeds[member.feed] = Json::arrayValue;
                feeds[member.feed].append(item);
            }
        }
    }
    json["identity"] = identity;
    if (members.Empty()) {
        json["members"] = raw;
    } else {
        json["feeds"] = feeds;
        json["monitor"] = monitor;
        json["states"] = states;
    }
    // Taken from the snapshot's points whether or not the device is online, and left out when
    // there are no counters.
    if (points != nullptr && !points->energy.counters.empty()) {
        json["energy"] = EnergyJson(points->energy);
    }
    return true;
}

std::string JsonText(const Json::Value& json) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, json) + "\n";
}

}  // namespace drvhost
