#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tools/drvhost/config/member_description.h"
#include "tools/drvhost/health/snapshot_store.h"
#include "tools/drvhost/web/device_metrics.h"

namespace drvhost {

// Each device's part of the /metrics page, rendered once for each snapshot
// the snapshot store made (it never changes after), by the first scrape that
// asks for it; the scrapes after it, from any HTTP thread, merge the same
// text. A snapshot made by hand (generation 0) is rendered for each ask.
class MetricsCache {
public:
    // `snapshot` has points; `labels` are the device's (DeviceLabels).
    std::shared_ptr<const DeviceMetrics> Of(const std::string& labels,
                                            const DeviceSnapshot& snapshot,
                                            const MemberDescription& members);

private:
    struct Entry {
        std::uint64_t generation = 0;
        std::string labels;
        const MemberDescription* members = nullptr;
        std::once_flag rendered;
        DeviceMetrics metrics;
    };

    std::mutex mutex_;
    std::map<std::uint32_t, std::shared_ptr<Entry>> latest_;  // by data id
};

}  // namespace drvhost
