/*
 * Turns one device's points into metric series, kept in two sets so that measurements and energy
 * can be shown apart. Measurements follow the member description where there is one and the raw
 * numeric members where there is none; alarms are added either way. The device's labels are the
 * start of each series' labels, and the helpers append to them.
 */
#include "tools/drvhost/web/device_metrics.h"

#include <vector>

#include "tools/drvhost/web/member_points.h"
#include "tools/drvhost/web/metrics_labels.h"

namespace drvhost {
namespace {

// An empty feed or phase is left out, not written as an empty label.
std::string MemberLabels(const std::string& device, const MemberMeaning& member) {
    std::string labels = device;
    if (!member.feed.empty()) labels += "," + Label("feed", member.feed);
    if (!member.phase.empty()) labels += "," + Label("phase", member.phase);
    return labels;
}

std::string MemberHelp(const MemberMeaning& member) {
    std::string help = member.quantity;
    if (!member.unit.empty()) {
        help += " (" + member.unit + (member.unitAssumed ? ", assumed" : "") + ")";
    }
    return help;
}

void AddMeasurements(MetricsFamilies& page, const std::string& device, const DevicePoints& points,
                     const MemberDescription& members) {
    // Without a description there is no metric name or unit, so the member's name becomes a label
    // of one shared metric, and text members are skipped.
    if (members.Empty()) {
        for (const Point& point : points.points) {
            if (!point.numeric) continue;
            page.Add("drvhost_member_value", "a numeric member of the document, as it is", "gauge",
                     device + "," + Label("member", point.name), point.number);
        }
    } else {
        // The result runs parallel to members.Members(): the same index gives the description and
        // its point, which is null where the document lacks the member.
        const std::vector<const Point*> byMember = PointsOfMembers(points, members);
        for (std::size_t index = 0; index < byMember.size(); ++index) {
            const MemberMeaning& member = members.Members()[index];
            const Point* point = byMember[index];
            if (member.metric.empty() || point == nullptr) continue;
            const std::string labels = MemberLabels(device, member);
            if (member.IsState()) {
                // The state in English; the device's own text beside it.
                for (const std::string& option : member.options) {
                    // Each option gets its own series: with options "on" and "off" and the text
                    // "off", they read 0 and 1. If the text matches no option, or the point is a
                    // number, all of them are 0.
                    page.Add(member.metric, member.quantity + ": 1 for the state it is in", "gauge",
                             labels + "," + Label("state", member.TextLabel(option)) + "," +
                                 Label("state_text", option),
                             !point->numeric && option == point->text ? 1 : 0);
                }
            } else if (point->numeric) {
                page.Add(member.metric, MemberHelp(member), "gauge", labels, point->number);
            }
        }
    }
    for (const AlarmPoint& alarm : points.alarms) {
        page.Add("drvhost_alarm_active", "1 while the device's alarm is raised", "gauge",
                 device + "," + Label("alarm", alarm.label) + "," + Label("alarm_text", alarm.name),
                 alarm.active ? 1 : 0);
    }
}

// Active energy in joules and reactive in varh, each direction a series.
void AddEnergy(MetricsFamilies& page, const std::string& device, const EnergyTotals& energy) {
    // Without counters the skipped time is left out as well.
    if (energy.counters.empty()) return;
    for (const EnergyCounter& counter : energy.counters) {
        std::string labels = device;
        if (!counter.feed.empty()) labels += "," + Label("feed", counter.feed);
        if (!counter.phase.empty()) labels += "," + Label("phase", counter.phase);
        const char* name = counter.reactive ? "drvhost_reactive_energy_varh_total"
                                            : "drvhost_active_energy_joules_total";
        const char* help = counter.reactive
                               ? "reactive energy integrated from the reactive power, by direction"
                               : "active energy integrated from the active power, by direction";
        // The active counters are in watt-hours, and 1 Wh is 3600 J: 2 Wh are shown as 7200.
        // Reactive energy stays in varh.
        const double scale = counter.reactive ? 1 : 3600;
        page.Add(name, help, "counter", labels + ",direction=\"import\"", counter.imported * scale);
        page.Add(name, help, "counter", labels + ",direction=\"export\"", counter.exported * scale);
    }
    page.Add("drvhost_energy_skipped_seconds_total",
             "time between cycles further apart than the offline threshold, not integrated",
             "counter", device, energy.skippedSeconds);
}

}  // namespace

// Both sets are rendered from the same points and hold nothing of an earlier cycle.
DeviceMetrics RenderDeviceMetrics(const std::string& labels, const DevicePoints& points,
                                  const MemberDescription& members) {
    DeviceMetrics metrics;
    AddMeasurements(metrics.measurements, labels, points, members);
    AddEnergy(metrics.energy, labels, points.energy);
    return metrics;
}

}  // namespace drvhost
