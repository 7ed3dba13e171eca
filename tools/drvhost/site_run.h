#pragma once

#include <atomic>

#include "tools/drvhost/config/options.h"
#include "tools/drvhost/config/site_file.h"

namespace drvhost {

// The one run of drvhost, for a site file and for the command line's one
// device alike: the lines and devices of `site`, each line polled from its
// own thread, the plug-ins loaded once each, every device its own object.
// `options` gives what goes for the whole run (cycles, history, events,
// broker, a write for a one-device site). Returns the exit status: 0 when
// the run did what was asked, 1 when a device completed no cycle, a write
// was not acknowledged, events were lost or history rows could not be
// stored. Throws tools::UsageError for bad input, before anything is
// polled.
int RunSite(const SiteConfig& site, const HostOptions& options, const std::atomic<bool>& stop);

}  // namespace drvhost
