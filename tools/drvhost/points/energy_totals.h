#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace drvhost {

// One power member's energy: what flowed while its power was positive
// (imported) and while it was negative (exported), in Wh for an active
// power and in varh for a reactive one. Both only ever grow.
struct EnergyCounter {
    std::string power;  // the power point's id
    std::string feed;   // the power point's feed and phase
    std::string phase;
    bool reactive = false;
    double imported = 0;
    double exported = 0;
    // The power at the last sample, in W or var; none when the member was
    // not read then, so the next cycle starts it again.
    std::optional<double> lastPower;
};

// A device's energy counters as they stand after a cycle.
struct EnergyTotals {
    std::vector<EnergyCounter> counters;  // in the order the power points come
    // Seconds between samples that were further apart than the device's
    // offline threshold, and so not integrated.
    double skippedSeconds = 0;
    // When the last sample was taken (UTC milliseconds); none before the
    // first.
    std::optional<std::int64_t> sampleMillis;
};

// The id an output gives one of a counter's two directions: the power's id
// with "_energy_import" or "_energy_export".
std::string EnergyId(const EnergyCounter& counter, bool exported);

// The unit of the counter's values: "Wh" or "varh".
const char* EnergyUnit(const EnergyCounter& counter);

}  // namespace drvhost
