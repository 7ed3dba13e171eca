#include "tools/drvhost/web/metrics_cache.h"

namespace drvhost {

std::shared_ptr<const DeviceMetrics> MetricsCache::Of(const std::string& labels,
                                                      const DeviceSnapshot& snapshot,
                                                      const MemberDescription& members) {
    std::shared_ptr<Entry> entry;
    if (snapshot.generation != 0) {
        const std::lock_guard<std::mutex> lock(mutex_);
        std::shared_ptr<Entry>& latest = latest_[snapshot.dataId];
        if (latest && latest->generation > snapshot.generation) {
            // A scrape that took its state before the latest cycle: its
            // older snapshot is rendered for it alone, below.
        } else if (!latest || latest->generation != snapshot.generation ||
                   latest->labels != labels || latest->members != &members) {
            latest = std::make_shared<Entry>();
            latest->generation = snapshot.generation;
            latest->labels = labels;
            latest->members = &members;
        }
        if (latest->generation == snapshot.generation) entry = latest;
    }
    if (!entry) {
        return std::make_shared<const DeviceMetrics>(
            RenderDeviceMetrics(labels, *snapshot.points, members));
    }
    // Rendered outside the lock, so that a scrape rendering one device holds
    // up no other; one that asks for the same meanwhile waits for this.
    std::call_once(entry->rendered, [&] {
        entry->metrics = RenderDeviceMetrics(labels, *snapshot.points, members);
    });
    return std::shared_ptr<const DeviceMetrics>(entry, &entry->metrics);
}

}  // namespace drvhost
