/*
 * Assigns each device the id by which the Modbus server addresses it, and refuses a site where two
 * would share one. It goes over the devices twice: the first pass counts the slave addresses,
 * which the second needs before it can let an address stand in for a missing unit.
 */
#include "tools/drvhost/config/unit_ids.h"

#include <map>
#include <string>

#include "tools/drvhost/config/site_fields.h"

namespace drvhost {

std::vector<int> SiteUnitIds(const SiteConfig& site) {
    std::map<int, int> slaves;  // address to how many devices have it
    for (const SiteLine& line : site.lines) {
        for (const SiteDevice& device : line.devices) ++slaves[device.slave];
    }
    std::vector<int> units;
    std::map<int, int> taken;  // unit id to the file line that took it
    for (const SiteLine& line : site.lines) {
        for (const SiteDevice& device : line.devices) {
            // The count includes devices that do have a unit. If slave 3 is on two lines and one
            // of them sets unit 10, the other must still set its own.
            if (!device.unit && slaves[device.slave] > 1) {
                ThrowSiteError(site.path, device.fileLine,
                               "key \"unit\" is missing: slave " + std::to_string(device.slave) +
                                   " is on more than one line, so the Modbus server needs a "
                                   "unit id for each");
            }
            // An explicit unit and a borrowed slave address share one number space: unit 7 on one
            // device collides with slave 7 on another that gives no unit.
            const int unit = device.unit.value_or(device.slave);
            const auto [earlier, added] = taken.emplace(unit, device.fileLine);
            if (!added) {
                ThrowSiteError(site.path, device.fileLine,
                               "unit " + std::to_string(unit) +
                                   " is already the Modbus server's unit of the device at line " +
                                   std::to_string(earlier->second));
            }
            units.push_back(unit);
        }
    }
    return units;
}

}  // namespace drvhost
