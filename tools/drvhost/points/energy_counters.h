#pragma once

#include <optional>

#include "tools/drvhost/points/device_points.h"
#include "tools/drvhost/points/energy_totals.h"

namespace drvhost {

// Integrates a device's active and reactive power points into energy
// counters by the trapezoid rule, one completed cycle after another. A
// positive power counts as imported, a negative one as exported; where the
// power changes sign between two samples, each side of the zero crossing
// goes to its own direction. Two samples further apart than the gap limit
// add nothing: the time between them is counted as skipped.
class EnergyCounters {
public:
    // `restored`: the counters a previous run stored, which go on from
    // their last sample.
    explicit EnergyCounters(double gapSeconds, EnergyTotals restored = {});

    // When a cycle was read: on the run's monotonic clock, and on the wall
    // clock (UTC milliseconds).
    struct Time {
        double steadySeconds = 0;
        std::int64_t wallMillis = 0;
    };

    // Adds what flowed from the last sample to the cycle of `points`, read
    // at `at`, and keeps the cycle as the next sample. Within a run the
    // monotonic clock measures the time between samples, which a step of
    // the wall clock does not change; from a restored sample the wall
    // clock does.
    void Advance(const DevicePoints& points, Time at);

    const EnergyTotals& Totals() const { return totals_; }

private:
    EnergyCounter& CounterFor(const Point& point, std::size_t& next);

    double gapSeconds_;
    EnergyTotals totals_;
    std::optional<double> lastSteady_;  // none: no sample yet in this run
};

// The factor that turns a point's number into W (active) or var
// (reactive); none when its unit is no power's.
struct PowerUnit {
    bool reactive = false;
    double scale = 1;
};
std::optional<PowerUnit> PowerUnitOf(const std::string& unit);

}  // namespace drvhost
