#include "tools/drvhost/web/site_json_cache.h"

namespace drvhost {

std::shared_ptr<const std::string> SiteJsonCache::Of(const SiteState& state,
                                                     const DeviceHealth& device, Make make) {
    const auto snapshot = state.snapshots.find(device.dataId);
    const DeviceSnapshot* taken =
        snapshot == state.snapshots.end() ? nullptr : snapshot->second.get();
    if (device.version == 0 || (taken != nullptr && taken->generation == 0)) {
        return std::make_shared<const std::string>(make(state, device));
    }
    const LineHealth& line = state.health.lines.at(device.line);
    Key key{device.version, taken != nullptr ? taken->generation : 0, line.port, line.name};
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto found = latest_.find(device.dataId);
        if (found != latest_.end() && found->second.key == key) return found->second.text;
    }
    // Made outside the lock; two requests that ask at once may each make it.
    auto text = std::make_shared<const std::string>(make(state, device));
    const std::lock_guard<std::mutex> lock(mutex_);
    Entry& entry = latest_[device.dataId];
    // A request that took its state before a newer one leaves the newer kept.
    if (entry.key.version < key.version ||
        (entry.key.version == key.version && entry.key.generation <= key.generation)) {
        entry = {std::move(key), text};
    }
    return text;
}

}  // namespace drvhost
