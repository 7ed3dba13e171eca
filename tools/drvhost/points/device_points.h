#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "tools/drvhost/config/member_description.h"
#include "tools/drvhost/points/energy_totals.h"

namespace drvhost {

// One member of a device's document at a completed cycle.
struct Point {
    std::string name;   // the member's key in the document
    std::string id;     // from the description; the name when not described
    std::string label;  // English from the description; the name when it gives none
    std::string unit;   // empty: none, or not described
    std::string feed;
    std::string phase;
    bool numeric = false;
    double number = 0;      // when numeric
    std::string text;       // a state text, when not numeric
    std::string textLabel;  // the text's English label; the text when none is given
    int state = -1;         // the text's index in the member's options; -1: not among them
};

// One boolean of the document's alarm object.
struct AlarmPoint {
    std::string name;
    std::string id;     // from the description; the name when not described
    std::string label;  // English from the description; the name when it gives none
    bool active = false;
};

// A device's completed cycle as every output takes it.
struct DevicePoints {
    std::uint32_t dataId = 0;
    std::uint64_t seq = 0;        // rises by one each completed cycle of the device
    std::int64_t utcSeconds = 0;  // drvhost's clock at the completion
    std::vector<Point> points;    // in the order the document keeps its members
    std::vector<AlarmPoint> alarms;
    // The reading the points came from, for the outputs whose formats still
    // carry the whole document; null when the device gave none. Shared, so
    // threads that show the cycle read it without a copy.
    std::shared_ptr<const Json::Value> document;
    // The device's energy counters after this cycle (energy_counters.h);
    // none when no point is a power.
    EnergyTotals energy;

    const Point* Find(const std::string& id) const;
};

// The points of `document` (a JSON object; anything else gives none).
// Members the description names take its id, label, unit, feed and phase
// (and a state text its label); others,
// and all of them without a description, are keyed by their names. Numbers
// and texts become points; booleans, arrays and nested objects other than
// the alarm object are left out.
DevicePoints BuildPoints(std::shared_ptr<const Json::Value> document,
                         const MemberDescription& members, std::uint32_t dataId, std::uint64_t seq,
                         std::int64_t utcSeconds);

// The key of the document's alarm object.
extern const char kAlarmObject[];

}  // namespace drvhost
