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

// The longest period between two probes of a device that wait the line's
// whole timeout, in backoff limits.
constexpr double kWholeWaitLimits = 10;

// How often a probe of an offline device waits the line's whole timeout
// (`wholeSeconds`, what an unanswered request takes) instead of the short
// one (`probeSeconds`), so that a slave slower than the short wait is heard
// too: once per backoff limit, or less often where the probes of the line's
// `offlineDevices`, every `period` from the end of one to the start of the
// next, would then take more than kProbeShare of it; never less often than
// once per kWholeWaitLimits backoff limits.
double WholeWaitPeriod(const BusPolicy& policy, int offlineDevices, double probeSeconds,
                       double period, double wholeSeconds);

}  // namespace drvhost
