#pragma once

#include "tools/drvhost/poll/device_turns.h"

namespace drvhost {

// The most of a line's time the probes of its offline devices take together.
constexpr double kProbeShare = 0.03;

// The period between probes of an offline device, from the end of one to
// the start of the next. The backoff is how long a slave that answers again
// may wait for its first completed cycle: the period leaves room within it
// for the probe it missed and the one it answers (`probeSeconds` each), a
// chain under way when the probe falls due and its own cycle
// (`longestCycleSeconds`, the line's longest, each). Stretched so that the
// probes of the line's `offlineDevices` take at most kProbeShare of it, and
// never beyond the backoff limit.
double ProbePeriod(const BusPolicy& policy, int offlineDevices, double probeSeconds,
                   double longestCycleSeconds);

}  // namespace drvhost
