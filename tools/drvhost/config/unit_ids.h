#pragma once

#include <vector>

#include "tools/drvhost/config/site_file.h"

namespace drvhost {

// The Modbus TCP unit id of every device of the site, line by line in the
// site's order: its key "unit", else its slave address where no other device
// of the site has that address. Throws tools::UsageError naming the file and
// the line when a device needs "unit" or two devices have one unit id.
std::vector<int> SiteUnitIds(const SiteConfig& site);

}  // namespace drvhost
