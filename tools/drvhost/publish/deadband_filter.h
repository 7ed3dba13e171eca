#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/drvhost/config/member_description.h"
#include "tools/drvhost/points/device_points.h"

namespace drvhost {

// What a device's points message takes of one cycle, as indices into the
// cycle's points and alarms.
struct PointsPick {
    std::vector<std::size_t> points;
    std::vector<std::size_t> alarms;

    bool Empty() const { return points.empty() && alarms.empty(); }
};

// The value a member was last sent with, and when.
struct SentPoint {
    bool numeric = false;
    double number = 0;  // as written in the payload
    std::string text;
    std::int64_t at = 0;  // the points' UTC seconds
};

// Report by exception for one device: every member the first time, then
// a number once it moves past its band from the value last sent, a text
// (a state text, most often) and an alarm as soon as they change, and any
// of them again when its heartbeat has passed since it was last sent. So a
// series rebuilt from the messages is never further from the truth than
// the band, nor older than the heartbeat. With a member description, only
// the members and alarms it describes are taken (the document's own time
// text is the payloads' "local"); without one, every member by its name.
class DeadbandFilter {
public:
    // `members` gives each member's own band and must outlive the filter;
    // `defaultPercent` is the band of the others, a share of the value
    // last sent.
    DeadbandFilter(const MemberDescription& members, double defaultPercent,
                   std::int64_t heartbeatSeconds);

    // What of `points` is to be sent, taken as sent at their time.
    PointsPick Pick(const DevicePoints& points);

    // What was last sent, by id; null when never.
    const SentPoint* Sent(const std::string& id) const;
    const SentPoint* SentAlarm(const std::string& id) const;

    // How far a number may move from `last` before it is sent again.
    double Band(const MemberMeaning* meaning, double last) const;

private:
    bool HeartbeatDue(const SentPoint& sent, std::int64_t now) const;

    const MemberDescription& members_;
    double defaultPercent_;
    std::int64_t heartbeatSeconds_;
    std::map<std::string, SentPoint> points_;  // by id
    std::map<std::string, SentPoint> alarms_;  // by id; number 1 active, 0 not
};

}  // namespace drvhost
