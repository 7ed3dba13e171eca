#pragma once

#include <atomic>

#include "tools/drvhost/options.h"

namespace drvhost {

// One run of the bench host: load the plug-in, configure the device, restore
// its history, carry out a write if asked, then poll until the cycles are
// done or `stop` is set. Returns the exit status: 0 when the run did what was
// asked, 1 when a write was not acknowledged, no cycle completed, events were
// lost or history rows could not be stored. Throws tools::UsageError for bad
// input.
int RunBenchHost(const HostOptions& options, const std::atomic<bool>& stop);

}  // namespace drvhost
