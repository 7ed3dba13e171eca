/*
 * Builds the whole metrics page from one site state. Device health samples are added first, while
 * each device's rendered snapshot is collected in a list; the measurements of online devices are
 * then merged, then the energy parts of all that have one. Lines, history and broker follow, the
 * last two only when in use. Merged text stays in the rendered parts until Text() joins it at the
 * end, so the list has to outlive that call.
 */
#include "tools/drvhost/web/metrics_text.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "tools/drvhost/web/device_metrics.h"
#include "tools/drvhost/web/metrics_cache.h"
#include "tools/drvhost/web/metrics_families.h"

namespace drvhost {
namespace {

using Page = MetricsFamilies;

// What device `device`'s snapshot puts on the page: from the state's cache
// where it has one, else rendered now; null without points.
std::shared_ptr<const DeviceMetrics> MetricsOf(const SiteState& state,
                                               const MemberDescription& members,
                                               const std::string& labels,
                                               const DeviceHealth& device) {
    const auto snapshot = state.snapshots.find(device.dataId);
    // Three cases give null: no entry for the data id, an entry with a null snapshot, and a
    // snapshot without points.
    if (snapshot == state.snapshots.end() || !snapshot->second || !snapshot->second->points) {
        return nullptr;
    }
    // The cache gets the labels as well as the snapshot, since the rendered text contains them.
    if (state.metricsCache != nullptr) {
        return state.metricsCache->Of(labels, *snapshot->second, members);
    }
    // Without a cache the text is rendered on each call, and the shared pointer lets the caller
    // hold both kinds alike.
    return std::make_shared<const DeviceMetrics>(
        RenderDeviceMetrics(labels, *snapshot->second->points, members));
}

}  // namespace

std::string MetricsText(const SiteState& state, const MemberDescription& members) {
    Page page;
    // A complete label, quotes included: the sole label of the history and broker samples and the
    // first one of each line's.
    const std::string site = Label("site", state.health.site);
    // Holds a share of each part until the function returns. The page keeps bare pointers into
    // their text, which would dangle if the parts were released earlier.
    std::vector<std::shared_ptr<const DeviceMetrics>> parts;
    parts.reserve(state.health.devices.size());
    for (const DeviceHealth& device : state.health.devices) {
        // Takes the plain site name and not the label above, because DeviceLabels escapes and
        // quotes it itself.
        const std::string labels = DeviceLabels(state.health.site, device);
        // Added for offline devices too, so that a device going offline shows as 0 and not as a
        // missing series.
        page.Add("drvhost_up", "1 while the device answers, 0 while it is offline", "gauge", labels,
                 device.online ? 1 : 0);
        page.Add("drvhost_last_cycle_timestamp_seconds",
                 "when the device's latest cycle completed, seconds since the epoch", "gauge",
                 labels, static_cast<double>(device.lastCycleWall));
        // Both results go to one family: the second Add finds the name and adds just a sample
        // under the same head. As doubles, the counts are exact up to 2^53.
        page.Add("drvhost_cycles_total", "polling cycles by result", "counter",
                 labels + ",result=\"completed\"", static_cast<double>(device.cyclesCompleted));
        page.Add("drvhost_cycles_total", "polling cycles by result", "counter",
                 labels + ",result=\"failed\"", static_cast<double>(device.cyclesFailed));
        page.Add("drvhost_consecutive_failures", "cycles failed since the last completed one",
                 "gauge", labels, static_cast<double>(device.consecutiveFailures));
        // A null is pushed as well, which keeps parts[k] in step with devices[k] for the loop
        // below.
        parts.push_back(MetricsOf(state, members, labels, device));
    }
    // A second loop, so that the families above come before the measurements on the page. Merging
    // inside the first loop would put the first device's measurement families between them.
    for (std::size_t k = 0; k < parts.size(); ++k) {
        // An offline device's last values are not current: they are not exported.
        if (parts[k] && state.health.devices[k].online) page.Merge(parts[k]->measurements);
    }
    // Counters hold while a device is offline: they are exported all the same.
    for (const auto& part : parts) {
        // Merged after all the measurements, so a family found only in the energy parts comes
        // after theirs.
        if (part) page.Merge(part->energy);
    }
    for (const LineHealth& line : state.health.lines) {
        const std::string labels = site + "," + Label("line", line.Label());
        // Capped at the exchanges, because the unsigned subtraction below would wrap to a huge
        // number. With 10 exchanges and 12 failures, failed becomes 10 and answered 0; with 10 and
        // 3 they are 3 and 7.
        const unsigned long failed = std::min(line.failedExchanges, line.exchanges);
        page.Add("drvhost_line_exchanges_total", "Modbus exchanges on the line by result",
                 "counter", labels + ",result=\"answered\"",
                 static_cast<double>(line.exchanges - failed));
        // Uses the capped count, so the two results add up to the line's exchanges.
        page.Add("drvhost_line_exchanges_total", "Modbus exchanges on the line by result",
                 "counter", labels + ",result=\"failed\"", static_cast<double>(failed));
        page.Add("drvhost_line_retries_total", "exchanges tried again after a failure", "counter",
                 labels, static_cast<double>(line.retries));
        page.Add("drvhost_line_stray_frames_total",
                 "frames dropped because they answered another exchange", "counter", labels,
                 static_cast<double>(line.dropped));
        // Known once the line has been polled for a minute.
        if (line.busyShare) {
            // While the share is unset the line has no sample here, where a 0 would read as an
            // idle line.
            page.Add("drvhost_line_wire_busy_ratio",
                     "share of the last minute the line's frames and silences took", "gauge",
                     labels, *line.busyShare);
        }
        // Inverted: the state holds whether the port is waited for, the sample whether it is open.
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
    // When no history is kept its families are left out altogether, so a 0 below means an empty
    // queue or no drops and not a missing history.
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
            // Free space and floor are both exported in bytes under the same site label, so they
            // can be compared directly.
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
            // A separate count from the dropped records above: those never left memory for the
            // file, these were trimmed for space.
            page.Add("drvhost_history_floor_trimmed_records_total",
                     "history records trimmed, the oldest first, for the free-space floor",
                     "counter", site, static_cast<double>(history.floorTrimmed));
        }
    }
    // A run without a broker has none of these families, which tells it apart from one whose link
    // is down and reads 0.
    if (state.health.run.broker) {
        const RunHealth& run = state.health.run;
        page.Add("drvhost_broker_connected", "1 while the broker link is up", "gauge", site,
                 run.brokerConnected ? 1 : 0);
        page.Add("drvhost_outbox_backlog_messages", "messages waiting in the outbox", "gauge", site,
                 static_cast<double>(run.outboxBacklog));
        page.Add("drvhost_outbox_dropped_messages_total", "messages the outbox's limits dropped",
                 "counter", site, static_cast<double>(run.messagesDropped));
    }
    // Has to run while `parts` is alive, as it copies the merged text out of them into the
    // returned string.
    return page.Text();
}

}  // namespace drvhost
