#pragma once

#include "tools/drvhost/config/options.h"
#include "tools/drvhost/config/site_file.h"

namespace drvhost {

// The command line's one device as a site of one line with one device: its
// options become the keys a site file would hold and pass the site file's
// own checks, so one device and a site run the same way. The broker comes
// from the settings file's member "mqtt", as it always has for one device.
// Throws tools::UsageError naming the option at fault.
SiteConfig OneDeviceSite(const HostOptions& options);

}  // namespace drvhost
