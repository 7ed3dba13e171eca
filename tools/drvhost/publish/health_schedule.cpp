/*
 * Compares a health snapshot with what was noted at the last messages and builds those that are
 * due. Due notes a message as sent while building it, so the caller has to deliver what it
 * receives; the same state is otherwise not repeated before the interval passes.
 */
#include "tools/drvhost/publish/health_schedule.h"

#include <utility>

#include "tools/drvhost/config/mqtt_topics.h"
#include "tools/drvhost/publish/health_payload.h"

namespace drvhost {

HealthSchedule::HealthSchedule(std::string prefix, std::int64_t intervalSeconds)
    : prefix_(std::move(prefix)), interval_(intervalSeconds) {}

bool HealthSchedule::IntervalPassed(std::int64_t at, std::int64_t now) const {
    return now < at || now - at >= interval_;
}

bool HealthSchedule::RunDue(std::int64_t now) const {
    return !runAt_ || IntervalPassed(*runAt_, now);
}

std::vector<HealthMessage> HealthSchedule::Due(const HealthSnapshot& snapshot, std::size_t line,
                                               std::int64_t now, bool everyDevice) {
    std::vector<HealthMessage> due;
    for (std::size_t k = 0; k < snapshot.devices.size(); ++k) {
        const DeviceHealth& device = snapshot.devices[k];
        if (device.line != line) continue;
        const auto sent = devices_.find(device.dataId);
        const bool changed = sent == devices_.end() || sent->second.online != device.online ||
                             sent->second.consecutiveFailures != device.consecutiveFailures;
        // A device not seen before counts as changed, so the iterator is read only when it points
        // at an entry.
        if (!changed && !IntervalPassed(sent->second.at, now)) continue;
        devices_[device.dataId] = {now, device.online, device.consecutiveFailures};
        due.push_back({TopicOf(prefix_, device.dataId, DeviceTopic::Health),
                       DeviceHealthPayload(snapshot, k)});
    }
    // The line itself must be in the snapshot, even if it has no devices there.
    const LineHealth& health = snapshot.lines.at(line);
    if (!health.name.empty()) {
        const bool open = !health.portWaiting;
        const auto sent = lines_.find(line);
        if (sent == lines_.end() || sent->second.portOpen != open ||
            IntervalPassed(sent->second.at, now)) {
            lines_[line] = {now, open};
            due.push_back(
                {LineHealthTopic(prefix_, health.name), LineHealthPayload(snapshot, line)});
        }
    }
    // runAt_ moves only when the message is built, so a call without everyDevice leaves it due for
    // a later one.
    if (everyDevice && RunDue(now)) {
        runAt_ = now;
        due.push_back({RunHealthTopic(prefix_), RunHealthPayload(snapshot)});
    }
    return due;
}

}  // namespace drvhost
