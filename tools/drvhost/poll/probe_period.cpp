#include "tools/drvhost/poll/probe_period.h"

#include <algorithm>

namespace drvhost {

double ProbePeriod(const BusPolicy& policy, int offlineDevices, double probeSeconds,
                   double longestCycleSeconds) {
    const double probe = std::max(0.0, probeSeconds);
    const double soonEnough =
        policy.backoffSeconds - 2 * probe - 2 * std::max(0.0, longestCycleSeconds);
    const double share = std::max(1, offlineDevices) * probe / kProbeShare;
    return std::min(std::max(soonEnough, share), policy.backoffLimitSeconds);
}

}  // namespace drvhost
