#pragma once

#include <atomic>

#include "tools/drvhost/options.h"

namespace drvhost {

// One run of the bench host: load the plug-in, configure the device, restore
// its history, carry out a write if asked, then poll until the cycles are
// done or `stop` is set. Throws tools::UsageError for bad input.
void RunBenchHost(const HostOptions& options, const std::atomic<bool>& stop);

}  // namespace drvhost
