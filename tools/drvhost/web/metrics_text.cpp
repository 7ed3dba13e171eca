#include "tools/drvhost/web/metrics_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "tools/drvhost/web/member_points.h"

namespace drvhost {
namespace {

// One metric family: its help, type and samples, printed together.
struct Family {
    std::string name;
    std::string help;
    std::string type;
    std::vector<std::string> samples;
};

class Page {
public:
    void Add(const std::string& name, const std::string& help, const std::string& type,
             const std::string& labels, double value) {
        auto found = index_.find(name);
        if (found == index_.end()) {
            found = index_.emplace(name, families_.size()).first;
            families_.push_back({name, help, type, {}});
        }
        families_[found->second].samples.push_back(
            name + (labels.empty() ? "" : "{" + labels + "}") + " " + SampleValue(value));
    }

    std::string Text() const {
        std::string text;
        for (const Family& family : families_) {
            text += "# HELP " + family.name + " " + family.help + "\n";
            text += "# TYPE " + family.name + " " + family.type + "\n";
            for (const std::string& sample : family.samples) text += sample + "\n";
        }
        return text;
    }

private:
    std::map<std::string, std::size_t> index_;
    std::vector<Family> families_;
};

std::string Label(const std::string& name, const std::string& value) {
    return name + "=\"" + LabelValue(value) + "\"";
}

// The labels every series of a device starts with: its site, data id and name.
std::string DeviceLabels(const std::string& site, const DeviceHealth& device) {
    return Label("site", site) + "," + Label("data_id", std::to_string(device.dataId)) + "," +
           Label("device", device.Label());
}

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

// `device`: the device's labels (DeviceLabels).
void AddMeasurements(Page& page, const std::string& device, const DevicePoints& points,
                     const MemberDescription& members) {
    if (members.Empty()) {
        for (const Point& point : points.points) {
            if (!point.numeric) continue;
            page.Add("drvhost_member_value", "a numeric member of the document, as it is", "gauge",
                     device + "," + Label("member", point.name), point.number);
        }
    } else {
        const std::vector<const Point*> byMember = PointsOfMembers(points, members);
        for (std::size_t index = 0; index < byMember.size(); ++index) {
            const MemberMeaning& member = members.Members()[index];
            const Point* point = byMember[index];
            if (member.metric.empty() || point == nullptr) continue;
            const std::string labels = MemberLabels(device, member);
            if (member.IsState()) {
                // The state in English; the device's own text beside it.
                for (const std::string& option : member.options) {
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
void AddEnergy(Page& page, const std::string& device, const EnergyTotals& energy) {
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
        const double scale = counter.reactive ? 1 : 3600;
        page.Add(name, help, "counter", labels + ",direction=\"import\"", counter.imported * scale);
        page.Add(name, help, "counter", labels + ",direction=\"export\"", counter.exported * scale);
    }
    page.Add("drvhost_energy_skipped_seconds_total",
             "time between cycles further apart than the offline threshold, not integrated",
             "counter", device, energy.skippedSeconds);
}

}  // namespace

std::string SampleValue(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    char text[40];
    for (int digits = 15; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return text;
}

std::string LabelValue(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string MetricsText(const SiteState& state, const MemberDescription& members) {
    Page page;
    const std::string site = Label("site", state.health.site);
    for (const DeviceHealth& device : state.health.devices) {
        const std::string labels = DeviceLabels(state.health.site, device);
        page.Add("drvhost_up", "1 while the device answers, 0 while it is offline", "gauge", labels,
                 device.online ? 1 : 0);
        page.Add("drvhost_last_cycle_timestamp_seconds",
                 "when the device's latest cycle completed, seconds since the epoch", "gauge",
                 labels, static_cast<double>(device.lastCycleWall));
        page.Add("drvhost_cycles_total", "polling cycles by result", "counter",
                 labels + ",result=\"completed\"", static_cast<double>(device.cyclesCompleted));
        page.Add("drvhost_cycles_total", "polling cycles by result", "counter",
                 labels + ",result=\"failed\"", static_cast<double>(device.cyclesFailed));
        page.Add("drvhost_consecutive_failures", "cycles failed since the last completed one",
                 "gauge", labels, static_cast<double>(device.consecutiveFailures));
    }
    for (const DeviceHealth& device : state.health.devices) {
        // An offline device's last values are not current: they are not exported.
        if (!device.online) continue;
        const auto snapshot = state.snapshots.find(device.dataId);
        if (snapshot == state.snapshots.end() || !snapshot->second || !snapshot->second->points) {
            continue;
        }
        AddMeasurements(page, DeviceLabels(state.health.site, device), *snapshot->second->points,
                        members);
    }
    // Counters hold while a device is offline: they are exported all the same.
    for (const DeviceHealth& device : state.health.devices) {
        const auto snapshot = state.snapshots.find(device.dataId);
        if (snapshot == state.snapshots.end() || !snapshot->second || !snapshot->second->points) {
            continue;
        }
        AddEnergy(page, DeviceLabels(state.health.site, device), snapshot->second->points->energy);
    }
    for (const LineHealth& line : state.health.lines) {
        const std::string labels = site + "," + Label("line", line.Label());
        const unsigned long failed = std::min(line.failedExchanges, line.exchanges);
        page.Add("drvhost_line_exchanges_total", "Modbus exchanges on the line by result",
                 "counter", labels + ",result=\"answered\"",
                 static_cast<double>(line.exchanges - failed));
        page.Add("drvhost_line_exchanges_total", "Modbus exchanges on the line by result",
                 "counter", labels + ",result=\"failed\"", static_cast<double>(failed));
        page.Add("drvhost_line_retries_total", "exchanges tried again after a failure", "counter",
                 labels, static_cast<double>(line.retries));
        page.Add("drvhost_line_stray_frames_total",
                 "frames dropped because they answered another exchange", "counter", labels,
                 static_cast<double>(line.dropped));
        // Known once the line has been polled for a minute.
        if (line.busyShare) {
            page.Add("drvhost_line_wire_busy_ratio",
                     "share of the last minute the line's frames and silences took", "gauge",
                     labels, *line.busyShare);
        }
        page.Add("drvhost_line_port_open",
                 "1 while the line's port or server is open, 0 while it is waited for", "gauge",
                 labels, line.portWaiting ? 0.0 : 1.0);
        page.Add("drvhost_line_never_quiet",
                 "1 while the line's latest exchange found no silence before its timeout", "gauge",
                 labels, line.neverQuiet ? 1.0 : 0.0);
        page.Add("drvhost_line_never_quiet_exchanges_total",
                 "exchanges given up because the line was never quiet for the silence", "counter",
                 labels, static_cast<double>(line.neverQuietExchanges));
    }
    if (state.health.history.kept) {
        const HistoryHealth& history = state.health.history;
        page.Add("drvhost_history_waiting_records",
                 "history records waiting in memory for the history file", "gauge", site,
                 static_cast<double>(history.waiting));
        page.Add("drvhost_history_dropped_records_total",
                 "history records dropped, the oldest first, because too many waited", "counter",
                 site, static_cast<double>(history.dropped));
        // Measured at the commits, with a floor only.
        if (history.floorBytes > 0) {
            page.Add("drvhost_history_free_bytes",
                     "free space on the history's file system at the last commit", "gauge", site,
                     static_cast<double>(history.freeBytes));
            page.Add("drvhost_history_floor_bytes",
                     "free space the history leaves on its file system", "gauge", site,
                     static_cast<double>(history.floorBytes));
            page.Add("drvhost_history_floor_trimming",
                     "1 while free space is below the floor and the oldest records are trimmed",
                     "gauge", site, history.belowFloor ? 1.0 : 0.0);
            page.Add("drvhost_history_floor_nothing_left",
                     "1 while below the floor with no record older than the newest left to trim",
                     "gauge", site, history.nothingLeftToTrim ? 1.0 : 0.0);
            page.Add("drvhost_history_floor_trimmed_records_total",
                     "history records trimmed, the oldest first, for the free-space floor",
                     "counter", site, static_cast<double>(history.floorTrimmed));
        }
    }
    if (state.health.run.broker) {
        const RunHealth& run = state.health.run;
        page.Add("drvhost_broker_connected", "1 while the broker link is up", "gauge", site,
                 run.brokerConnected ? 1 : 0);
        page.Add("drvhost_outbox_backlog_messages", "messages waiting in the outbox", "gauge", site,
                 static_cast<double>(run.outboxBacklog));
        page.Add("drvhost_outbox_dropped_messages_total", "messages the outbox's limits dropped",
                 "counter", site, static_cast<double>(run.messagesDropped));
    }
    return page.Text();
}

}  // namespace drvhost
