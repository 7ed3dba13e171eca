/*
 * Computes how often an offline device is probed, weighing a quick return against the line time
 * that probes cost.
 */
#include "tools/drvhost/poll/probe_period.h"

#include <algorithm>

namespace drvhost {

double ProbePeriod(const BusPolicy& policy, int offlineDevices, double probeSeconds,
                   double longestCycleSeconds) {
    const double probe = std::max(0.0, probeSeconds);
    const double soonEnough =
        policy.backoffSeconds - 2 * probe - 2 * std::max(0.0, longestCycleSeconds);
    // One device with a 0.2 s probe needs 0.2 / 0.03, about 6.7 s; ten would need 67 s, which a 60
    // s limit cuts to 60. Never negative, so it also covers a negative `soonEnough`.
    const double share = std::max(1, offlineDevices) * probe / kProbeShare;
    return std::min(std::max(soonEnough, share), policy.backoffLimitSeconds);
}

double WholeWaitPeriod(const BusPolicy& policy, int offlineDevices, double probeSeconds,
                       double period, double wholeSeconds) {
    const double devices = std::max(1, offlineDevices);
    const double probe = std::max(0.0, probeSeconds);
    // What the whole waits add to the short probes they replace, against
    // what the short probes leave of the share.
    const double extra = devices * std::max(0.0, wholeSeconds - probe);
    // The 1e-9 avoids dividing by zero when period and probe are both 0.
    const double left = kProbeShare - devices * probe / std::max(period + probe, 1e-9);
    const double longest = kWholeWaitLimits * policy.backoffLimitSeconds;
    const double needed = extra <= 0 ? 0 : left > 0 ? extra / left : longest;
    return std::min(std::max(policy.backoffLimitSeconds, needed), longest);
}

}  // namespace drvhost
