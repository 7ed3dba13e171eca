// Energy counters: the trapezoid of a device's power points over its cycles
// on the fake clock, import and export apart, never across a gap longer than
// the offline threshold, going on from what a previous run stored.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_line.h"
#include "tools/drvhost/points/energy_counters.h"

namespace drvhost {
namespace {

constexpr double kGapSeconds = 3;  // offline after 3 cycles of 1 s

Point Power(const std::string& id, double number, const std::string& unit = "W",
            const std::string& feed = "A", const std::string& phase = "a") {
    Point point;
    point.name = id;
    point.id = id;
    point.unit = unit;
    point.feed = feed;
    point.phase = phase;
    point.numeric = true;
    point.number = number;
    return point;
}

// A device's cycles on the fake clock: its monotonic time moves exactly,
// its wall clock in whole seconds, as a history row's time does.
class Meter {
public:
    explicit Meter(EnergyTotals restored = {}, std::int64_t wall = 1700000000)
        : start_(wall), counters_(kGapSeconds, std::move(restored)) {
        clock_.wall = wall;
    }

    void Pass(double seconds) {
        clock_.now += std::chrono::duration_cast<Clock::TimePoint::duration>(
            std::chrono::duration<double>(seconds));
        elapsed_ += seconds;
        clock_.wall = start_ + static_cast<std::int64_t>(std::floor(elapsed_));
    }
    void Cycle(std::vector<Point> points) {
        DevicePoints cycle;
        cycle.utcSeconds = clock_.WallSeconds();
        cycle.points = std::move(points);
        counters_.Advance(cycle,
                          {std::chrono::duration<double>(clock_.Now().time_since_epoch()).count(),
                           clock_.WallMillis()});
    }
    const EnergyCounter& Counter(const std::string& power) const {
        for (const EnergyCounter& counter : counters_.Totals().counters) {
            if (counter.power == power) return counter;
        }
        ADD_FAILURE() << "no counter for " << power;
        static const EnergyCounter none;
        return none;
    }
    const EnergyTotals& Totals() const { return counters_.Totals(); }

private:
    e2e::FakeClock clock_;
    std::int64_t start_;
    double elapsed_ = 0;
    EnergyCounters counters_;
};

TEST(EnergyCounters, ConstantPowersForADayAreWithinAThousandth) {
    Meter meter;
    // Cycles a little early and late by turns, and now and then one that
    // failed: a gap of two intervals, within the threshold.
    for (int cycle = 0; cycle <= 86400; ++cycle) {
        if (cycle % 100 != 50) {
            meter.Cycle({Power("feed_a_pa", 2701), Power("feed_a_qa", 300, "var"),
                         Power("feed_b_psum", -0.85, "kW", "B", "total"),
                         Power("feed_b_qsum", -120, "var", "B", "total")});
        }
        if (cycle < 86400) meter.Pass(cycle % 2 == 0 ? 0.9 : 1.1);
    }
    const struct {
        const char* power;
        double imported;
        double exported;
    } expected[] = {{"feed_a_pa", 2701.0 * 24, 0},
                    {"feed_a_qa", 300.0 * 24, 0},
                    {"feed_b_psum", 0, 850.0 * 24},
                    {"feed_b_qsum", 0, 120.0 * 24}};
    for (const auto& each : expected) {
        const EnergyCounter& counter = meter.Counter(each.power);
        EXPECT_NEAR(counter.imported, each.imported, each.imported * 1e-3) << each.power;
        EXPECT_NEAR(counter.exported, each.exported, each.exported * 1e-3) << each.power;
    }
    EXPECT_FALSE(meter.Counter("feed_a_pa").reactive);
    EXPECT_TRUE(meter.Counter("feed_a_qa").reactive);
    EXPECT_EQ(meter.Counter("feed_b_psum").feed, "B");
    EXPECT_EQ(meter.Counter("feed_b_psum").phase, "total");
    EXPECT_EQ(meter.Totals().skippedSeconds, 0);
}

// Watt-seconds a counter gained, as (import, export).
struct Flow {
    double from;
    double to;
    double seconds;
    double importJoules;
    double exportJoules;
};

class EnergyTrapezoid : public ::testing::TestWithParam<Flow> {};

TEST_P(EnergyTrapezoid, PositiveImportsNegativeExportsSplitAtTheZeroCrossing) {
    const Flow flow = GetParam();
    for (const char* unit : {"W", "var"}) {
        Meter meter;
        meter.Cycle({Power("p", flow.from, unit)});
        meter.Pass(flow.seconds);
        meter.Cycle({Power("p", flow.to, unit)});
        EXPECT_NEAR(meter.Counter("p").imported * 3600, flow.importJoules, 1e-9) << unit;
        EXPECT_NEAR(meter.Counter("p").exported * 3600, flow.exportJoules, 1e-9) << unit;
        // Their difference is the trapezoid of the signed power.
        EXPECT_NEAR((meter.Counter("p").imported - meter.Counter("p").exported) * 3600,
                    (flow.from + flow.to) / 2 * flow.seconds, 1e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Flows, EnergyTrapezoid,
    ::testing::Values(Flow{1000, 1000, 1, 1000, 0}, Flow{1000, 3000, 2, 4000, 0},
                      Flow{-500, -500, 2, 0, 1000}, Flow{-100, -300, 1, 0, 200},
                      Flow{1000, -1000, 2, 500, 500}, Flow{-300, 900, 2, 675, 75},
                      Flow{0, -600, 1, 0, 300}, Flow{0, 0, 1, 0, 0}));

TEST(EnergyCounters, AGapPastTheThresholdAddsNothingAndIsCountedAsSkipped) {
    const struct {
        double gap;
        double added;  // seconds of 1 kW integrated over the gap
        double skipped;
    } cases[] = {{1, 1, 0}, {3, 3, 0}, {3.001, 0, 3.001}, {600, 0, 600}};
    for (const auto& each : cases) {
        Meter meter;
        meter.Cycle({Power("p", 1000)});
        meter.Pass(1);
        meter.Cycle({Power("p", 1000)});
        meter.Pass(each.gap);
        meter.Cycle({Power("p", 1000)});
        // After the gap the counting goes on.
        meter.Pass(1);
        meter.Cycle({Power("p", 1000)});
        EXPECT_NEAR(meter.Counter("p").imported * 3600, 1000 * (2 + each.added), 1e-6) << each.gap;
        EXPECT_NEAR(meter.Totals().skippedSeconds, each.skipped, 1e-6) << each.gap;
    }
}

TEST(EnergyCounters, OnlyPowersAreCountedAndAMemberMissingACycleStartsAgain) {
    Meter meter;
    Point voltage = Power("ua", 230, "V");
    Point text = Power("state", 0, "");
    text.numeric = false;
    text.text = "W";
    Point undescribed = Power("power", 1000, "");
    meter.Cycle({voltage, text, undescribed, Power("pa", 1000), Power("pb", 2000)});
    meter.Pass(1);
    meter.Cycle({voltage, Power("pb", 2000)});  // pa not read this cycle
    meter.Pass(1);
    meter.Cycle({Power("pa", 1000), Power("pb", 2000)});
    meter.Pass(1);
    meter.Cycle({Power("pa", 1000), Power("pb", 2000)});
    ASSERT_EQ(meter.Totals().counters.size(), 2u);
    // pa: only from its third reading on; pb throughout.
    EXPECT_NEAR(meter.Counter("pa").imported * 3600, 1000, 1e-9);
    EXPECT_NEAR(meter.Counter("pb").imported * 3600, 6000, 1e-9);
}

TEST(EnergyCounters, UnitsOfPowerAreScaledToWattsAndVars) {
    const struct {
        const char* unit;
        bool reactive;
        double scale;
    } units[] = {{"W", false, 1},  {"kW", false, 1e3},  {"MW", false, 1e6},
                 {"var", true, 1}, {"kvar", true, 1e3}, {"Mvar", true, 1e6}};
    for (const auto& each : units) {
        const std::optional<PowerUnit> unit = PowerUnitOf(each.unit);
        ASSERT_TRUE(unit) << each.unit;
        EXPECT_EQ(unit->reactive, each.reactive) << each.unit;
        EXPECT_EQ(unit->scale, each.scale) << each.unit;
    }
    for (const char* other : {"", "V", "A", "Wh", "VA", "w", "kWh", "Hz"}) {
        EXPECT_FALSE(PowerUnitOf(other)) << other;
    }
}

// A run that goes on from stored counters measures the time from the stored
// sample by the wall clock; the counters it starts from are never less
// than the stored ones, however the clock stands.
TEST(EnergyCounters, RestoredCountersGoOnFromTheStoredSampleAndNeverDecrease) {
    const std::int64_t stored = 1700000000;
    const struct {
        std::int64_t wallAfter;  // seconds from the stored sample to the first cycle
        double added;            // seconds of 1 kW added across the restart
        double skipped;
    } cases[] = {{2, 2, 0}, {3, 3, 0}, {4, 0, 4}, {86400, 0, 86400}, {0, 0, 0}, {-3600, 0, 0}};
    for (const auto& each : cases) {
        EnergyTotals restored;
        restored.sampleMillis = stored * 1000;
        restored.skippedSeconds = 5;
        EnergyCounter counter;
        counter.power = "pa";
        counter.imported = 10;
        counter.exported = 4;
        counter.lastPower = 1000;
        restored.counters.push_back(counter);
        Meter meter(restored, stored + each.wallAfter);
        meter.Cycle({Power("pa", 1000)});
        EXPECT_NEAR(meter.Counter("pa").imported, 10 + each.added * 1000 / 3600, 1e-9)
            << each.wallAfter;
        EXPECT_EQ(meter.Counter("pa").exported, 4) << each.wallAfter;
        EXPECT_NEAR(meter.Totals().skippedSeconds, 5 + each.skipped, 1e-9) << each.wallAfter;
        // From then on the run's own clock measures.
        meter.Pass(0.5);
        meter.Cycle({Power("pa", 1000)});
        EXPECT_NEAR(meter.Counter("pa").imported, 10 + (each.added + 0.5) * 1000 / 3600, 1e-9)
            << each.wallAfter;
    }
    // A stored counter whose member is gone stays as it was.
    EnergyTotals restored;
    restored.counters.push_back({"gone", "A", "b", true, 3, 2, std::nullopt});
    Meter meter(restored);
    meter.Cycle({Power("pa", 1000)});
    EXPECT_EQ(meter.Counter("gone").imported, 3);
    EXPECT_EQ(meter.Counter("gone").exported, 2);
    EXPECT_TRUE(meter.Counter("gone").reactive);
}

}  // namespace
}  // namespace drvhost
