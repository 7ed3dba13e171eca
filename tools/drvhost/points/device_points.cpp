/*
 * Flattens a device's JSON document into the points and alarms of one cycle. BuildPoints walks the
 * members once, passing numbers and strings to PointOf and the alarm object's booleans to AlarmOf.
 * Both take ids and labels from the member description and fall back to the document's own names.
 */
#include "tools/drvhost/points/device_points.h"

#include <algorithm>
#include <utility>

namespace drvhost {

const char kAlarmObject[] = "AlertArray";

namespace {

// Goes by the stored type, so a boolean is no number and a string of digits stays text.
bool IsNumber(const Json::Value& value) {
    const Json::ValueType type = value.type();
    return type == Json::intValue || type == Json::uintValue || type == Json::realValue;
}

Point PointOf(const std::string& name, const Json::Value& value, const MemberMeaning* meaning) {
    Point point;
    point.name = name;
    point.id = meaning != nullptr ? meaning->id : name;
    point.label = meaning != nullptr ? meaning->Label() : name;
    if (meaning != nullptr) {
        point.unit = meaning->unit;
        point.feed = meaning->feed;
        point.phase = meaning->phase;
    }
    if (IsNumber(value)) {
        point.numeric = true;
        point.number = value.asDouble();
        // A number leaves here with empty texts and state -1.
        return point;
    }
    point.text = value.asString();
    point.textLabel = meaning != nullptr ? meaning->TextLabel(point.text) : point.text;
    if (meaning != nullptr) {
        const auto& options = meaning->options;
        // Looks for the device's raw text, not its label: with options "Off", "On", the text "On"
        // gives state 1.
        const auto found = std::find(options.begin(), options.end(), point.text);
        if (found != options.end()) point.state = static_cast<int>(found - options.begin());
    }
    return point;
}

AlarmPoint AlarmOf(const MemberDescription& members, const std::string& name, bool active) {
    const AlarmMeaning* meaning = members.FindAlarm(name);
    if (meaning == nullptr) return {name, name, name, active};
    return {name, meaning->id, meaning->Label(), active};
}

}  // namespace

// Searches by id, not by document name, and the first match wins. The pointer is good only while
// `points` is unchanged.
const Point* DevicePoints::Find(const std::string& id) const {
    for (const Point& point : points) {
        if (point.id == id) return &point;
    }
    return nullptr;
}

DevicePoints BuildPoints(std::shared_ptr<const Json::Value> document,
                         const MemberDescription& members, std::uint32_t dataId, std::uint64_t seq,
                         std::int64_t utcSeconds) {
    DevicePoints built;
    built.dataId = dataId;
    built.seq = seq;
    built.utcSeconds = utcSeconds;
    if (document && document->isObject()) {
        built.points.reserve(document->size());
        for (auto member = document->begin(); member != document->end(); ++member) {
            const std::string name = member.name();
            // Both tests count: a string under this key is treated as an ordinary point.
            if (member->isObject() && name == kAlarmObject) {
                for (auto alarm = member->begin(); alarm != member->end(); ++alarm) {
                    if (!alarm->isBool()) continue;
                    built.alarms.push_back(AlarmOf(members, alarm.name(), alarm->asBool()));
                }
                continue;
            }
            if (!IsNumber(*member) && !member->isString()) continue;
            built.points.push_back(PointOf(name, *member, members.Find(name)));
        }
    }
    // Moved only now, since the loop reads through it; a document that is no object is kept too.
    built.document = std::move(document);
    return built;
}

}  // namespace drvhost
