/*
 * Chooses which points and alarms of one cycle are worth sending, by comparing each with the entry
 * stored under its id. Pick overwrites that entry only when it chooses the value, and returns
 * indices into the caller's cycle. A number left out does not move its reference, so slow drift
 * adds up over the cycles until it passes the band.
 */
#include "tools/drvhost/publish/deadband_filter.h"

#include <cmath>

#include "tools/drvhost/publish/as_written.h"

namespace drvhost {

DeadbandFilter::DeadbandFilter(const MemberDescription& members, double defaultPercent,
                               std::int64_t heartbeatSeconds)
    : members_(members), defaultPercent_(defaultPercent), heartbeatSeconds_(heartbeatSeconds) {}

double DeadbandFilter::Band(const MemberMeaning* meaning, double last) const {
    // A band of 0 counts as set; only a negative one passes the choice on to the member's
    // percentage and then to the default.
    if (meaning != nullptr && meaning->deadband >= 0) return meaning->deadband;
    const double percent = meaning != nullptr && meaning->deadbandPercent >= 0
                               ? meaning->deadbandPercent
                               : defaultPercent_;
    // With 2 percent and a last value of -230 the band is 4.6. At a last value of 0 it is 0, so
    // the next differing number goes out.
    return std::fabs(last) * percent / 100;
}

bool DeadbandFilter::HeartbeatDue(const SentPoint& sent, std::int64_t now) const {
    // A clock set back starts the wait again rather than holding the member.
    return now - sent.at >= heartbeatSeconds_ || now < sent.at;
}

PointsPick DeadbandFilter::Pick(const DevicePoints& points) {
    PointsPick pick;
    const std::int64_t now = points.utcSeconds;
    for (std::size_t k = 0; k < points.points.size(); ++k) {
        const Point& point = points.points[k];
        const MemberMeaning* meaning = members_.Find(point.name);
        if (meaning == nullptr && !members_.Empty()) continue;
        SentPoint next;
        next.numeric = point.numeric;
        next.at = now;
        if (point.numeric) {
            next.number = AsWritten(point.number);
        } else {
            next.text = point.text;
        }
        const auto known = points_.find(point.id);
        bool send = known == points_.end() || HeartbeatDue(known->second, now) ||
                    known->second.numeric != next.numeric;
        if (!send && next.numeric) {
            const double last = known->second.number;
            // Strictly greater, so a move of exactly the band stays unsent, as does an unchanged
            // number when the band is 0.
            send = std::fabs(next.number - last) > Band(meaning, last);
        } else if (!send) {
            send = next.text != known->second.text;
        }
        if (!send) continue;
        points_[point.id] = std::move(next);
        pick.points.push_back(k);
    }
    for (std::size_t k = 0; k < points.alarms.size(); ++k) {
        const AlarmPoint& alarm = points.alarms[k];
        if (!members_.Empty() && members_.FindAlarm(alarm.name) == nullptr) continue;
        // The state is stored as exactly 1 or 0, so comparing the doubles for equality is exact.
        const double active = alarm.active ? 1 : 0;
        const auto known = alarms_.find(alarm.id);
        if (known != alarms_.end() && known->second.number == active &&
            !HeartbeatDue(known->second, now)) {
            continue;
        }
        SentPoint& sent = alarms_[alarm.id];
        sent.number = active;
        sent.at = now;
        pick.alarms.push_back(k);
    }
    return pick;
}

const SentPoint* DeadbandFilter::Sent(const std::string& id) const {
    const auto found = points_.find(id);
    return found == points_.end() ? nullptr : &found->second;
}

const SentPoint* DeadbandFilter::SentAlarm(const std::string& id) const {
    const auto found = alarms_.find(id);
    return found == alarms_.end() ? nullptr : &found->second;
}

}  // namespace drvhost
