#pragma once

#include <atomic>

#include "tools/drvhost/options.h"

namespace drvhost {

// One run over a site: the lines and devices of the site file, each line
// polled from its own thread, the plug-ins loaded once each, every device
// its own object. Returns the exit status: 0 when the run did what was
// asked, 1 when a device completed no cycle, events were lost or history
// rows could not be stored. Throws tools::UsageError for bad input, before
// anything is polled.
int RunSite(const HostOptions& options, const std::atomic<bool>& stop);

}  // namespace drvhost
