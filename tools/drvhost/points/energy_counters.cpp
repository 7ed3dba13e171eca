/*
 * Integrates power readings into running imported and exported energy, one counter per point id.
 * For each cycle, Advance measures the time since the previous one, adds a trapezoid for each
 * power that has a reading at both ends, and keeps the new readings for the next call. The first
 * interval after a restart is taken from the restored wall-clock time, later ones from the steady
 * clock.
 */
#include "tools/drvhost/points/energy_counters.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace drvhost {
namespace {

constexpr double kSecondsPerHour = 3600;

// The trapezoid from `from` to `to` over `seconds`, split at the zero
// crossing of the straight line between them.
void AddTrapezoid(double from, double to, double seconds, EnergyCounter& counter) {
    double imported = 0;
    double exported = 0;
    if (from >= 0 && to >= 0) {
        imported = (from + to) / 2 * seconds;
    } else if (from <= 0 && to <= 0) {
        exported = -(from + to) / 2 * seconds;
    } else {
        // The signs differ here, so the divisor is never zero. From 300 to -100 over 8 seconds the
        // line crosses zero at 6: 300 * 6 / 2 = 900 goes to imported, 100 * 2 / 2 = 100 to
        // exported.
        const double crossing = seconds * from / (from - to);
        const double first = std::abs(from) * crossing / 2;
        const double second = std::abs(to) * (seconds - crossing) / 2;
        imported = from > 0 ? first : second;
        exported = from > 0 ? second : first;
    }
    counter.imported += imported / kSecondsPerHour;
    counter.exported += exported / kSecondsPerHour;
}

}  // namespace

std::optional<PowerUnit> PowerUnitOf(const std::string& unit) {
    // Most units are none of these, and are told by their first letter.
    if (unit.empty() || unit.size() > 4 || std::strchr("WkMv", unit.front()) == nullptr) {
        return std::nullopt;
    }
    // Matched exactly, case included; the scale brings a reading to W or var.
    static const std::pair<const char*, PowerUnit> kUnits[] = {
        {"W", {false, 1}},  {"kW", {false, 1e3}},  {"MW", {false, 1e6}},
        {"var", {true, 1}}, {"kvar", {true, 1e3}}, {"Mvar", {true, 1e6}},
    };
    for (const auto& [name, power] : kUnits) {
        if (unit == name) return power;
    }
    return std::nullopt;
}

EnergyCounters::EnergyCounters(double gapSeconds, EnergyTotals restored)
    : gapSeconds_(gapSeconds), totals_(std::move(restored)) {}

EnergyCounter& EnergyCounters::CounterFor(const Point& point, std::size_t& next) {
    auto& counters = totals_.counters;
    // The points come in the same order every cycle: the next counter is
    // nearly always the one.
    if (next >= counters.size() || counters[next].power != point.id) {
        // Out of step, so search from the start; an id not seen before gets a new counter at the
        // end. Appending can move the counters, so a reference returned earlier must not be used
        // after this call.
        next = 0;
        while (next < counters.size() && counters[next].power != point.id) ++next;
        if (next == counters.size()) {
            counters.emplace_back();
            counters.back().power = point.id;
            counters.back().feed = point.feed;
            counters.back().phase = point.phase;
        }
    }
    return counters[next++];
}

void EnergyCounters::Advance(const DevicePoints& points, Time at) {
    std::optional<double> elapsed;
    if (lastSteady_) {
        elapsed = at.steadySeconds - *lastSteady_;
    } else if (totals_.sampleMillis) {
        elapsed = static_cast<double>(at.wallMillis - *totals_.sampleMillis) / 1000;
    }
    // A clock set back across a restart gives no time to integrate over.
    const bool integrate = elapsed && *elapsed > 0 && *elapsed <= gapSeconds_;
    // The whole interval counts as skipped: with a limit of 60, a gap of 90 seconds adds 90, while
    // one of exactly 60 is still integrated.
    if (elapsed && *elapsed > gapSeconds_) totals_.skippedSeconds += *elapsed;

    std::vector<bool> read(totals_.counters.size(), false);
    std::size_t next = 0;
    for (const Point& point : points.points) {
        if (!point.numeric || !std::isfinite(point.number)) continue;
        const std::optional<PowerUnit> unit = PowerUnitOf(point.unit);
        if (!unit) continue;
        EnergyCounter& counter = CounterFor(point, next);
        counter.reactive = unit->reactive;
        const double power = point.number * unit->scale;
        // A counter without a previous reading only takes this one as its starting point.
        if (integrate && counter.lastPower) {
            AddTrapezoid(*counter.lastPower, power, *elapsed, counter);
        }
        counter.lastPower = power;
        // CounterFor may have added a counter, so the marks grow before `next - 1`, the counter
        // just returned, is set.
        read.resize(totals_.counters.size(), false);
        read[next - 1] = true;
    }
    for (std::size_t k = 0; k < read.size(); ++k) {
        // A power missing from this cycle loses its last reading, so its return starts afresh
        // instead of bridging the absence.
        if (!read[k]) totals_.counters[k].lastPower.reset();
    }
    // Both clocks move on even when nothing was integrated, so a skipped interval is not counted
    // twice.
    totals_.sampleMillis = at.wallMillis;
    lastSteady_ = at.steadySeconds;
}

}  // namespace drvhost
