/*
 * Derives the names and units of a counter's values from its power id and its reactive flag.
 */
#include "tools/drvhost/points/energy_totals.h"

namespace drvhost {

std::string EnergyId(const EnergyCounter& counter, bool exported) {
    return counter.power + (exported ? "_energy_export" : "_energy_import");
}

const char* EnergyUnit(const EnergyCounter& counter) {
    return counter.reactive ? "varh" : "Wh";
}

}  // namespace drvhost
