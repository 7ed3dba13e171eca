/*
 * Keeps one finished snapshot per data id and replaces it whole, so the mutex guards just the map
 * and a reader's pointer stays valid after a newer one is put. Alarms are first matched with the
 * previous snapshot to carry their start times over.
 */
#include "tools/drvhost/health/snapshot_store.h"

#include <atomic>
#include <utility>

namespace drvhost {
namespace {

// Shared by every store, so that no two snapshots of a process are alike.
std::atomic<std::uint64_t> g_generations{0};

}  // namespace

void SnapshotStore::Put(std::uint32_t dataId, std::int64_t wallSeconds, std::string text,
                        Json::Value document, std::vector<ActiveAlarm> alarms,
                        std::shared_ptr<const DevicePoints> points) {
    // Get takes mutex_ itself, so it must run before the lock below.
    const std::shared_ptr<const DeviceSnapshot> previous = Get(dataId);
    for (ActiveAlarm& alarm : alarms) {
        alarm.since = wallSeconds;
        if (!previous) continue;
        for (const ActiveAlarm& before : previous->alarms) {
            // The text alone identifies an alarm: one seen at 100 and again at 160 keeps 100, even
            // at another level, but starts anew after a snapshot without it.
            if (before.text == alarm.text) alarm.since = before.since;
        }
    }
    auto snapshot = std::make_shared<DeviceSnapshot>();
    snapshot->dataId = dataId;
    snapshot->wallSeconds = wallSeconds;
    snapshot->text = std::move(text);
    snapshot->document = std::move(document);
    snapshot->alarms = std::move(alarms);
    snapshot->points = std::move(points);
    snapshot->generation = ++g_generations;
    const std::lock_guard<std::mutex> lock(mutex_);
    latest_[dataId] = std::move(snapshot);
}

std::shared_ptr<const DeviceSnapshot> SnapshotStore::Get(std::uint32_t dataId) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = latest_.find(dataId);
    return found == latest_.end() ? nullptr : found->second;
}

}  // namespace drvhost
