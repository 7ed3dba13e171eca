#pragma once

#include <atomic>
#include <functional>

#include "tools/drvhost/config/options.h"
#include "tools/drvhost/config/site_file.h"

namespace drvhost {

// How a run is asked to read its site again, and how it reads it.
struct SiteReload {
    std::atomic<bool>* asked = nullptr;  // set to ask; cleared as the reload is taken
    std::function<SiteConfig()> load;    // the site as at the start, read again
};

// The one run of drvhost, for a site file and for the command line's one
// device alike: the lines and devices of `site`, each line polled from its
// own thread, the plug-ins loaded once each, every device its own object.
// `options` gives what goes for the whole run (cycles, history, events,
// broker, a write for a one-device site). Returns the exit status: 0 when
// the run did what was asked, 1 when a device completed no cycle, a write
// was not acknowledged, events were lost or history rows could not be
// stored. Throws tools::UsageError for bad input, before anything is
// polled.
//
// A reload (`reload.asked` set, by SIGHUP) reads the site again with
// `reload.load` on the run's own thread, from the folder the run started in,
// and applies what differs line by line: lines added start, lines removed
// stop, lines whose settings or devices changed are set up again, the
// others poll on untouched; the users file of the HTTP server is read again.
// A site that would be refused at the start is refused with one line.
int RunSite(const SiteConfig& site, const HostOptions& options, const std::atomic<bool>& stop,
            const SiteReload& reload = {});

}  // namespace drvhost
