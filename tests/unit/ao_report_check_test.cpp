/*
 * Pins down when a changed analogue value is due for a report: outside an absolute band, outside a
 * percentage band, or after a period in minutes. Some tests ask the pure decision AoReportDue with
 * an explicit time; the others go through the device's CheckAOReport, which also finds or copies
 * the setting, calls the host and stores the new value and time. Those device tests read the
 * outcome from two places, the device's settings map and the recorded host calls. The fixture's
 * clock stands still, so elapsed time is produced by moving a setting's last report time back.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device_fixture.h"
#include "generic_device/ao_report_check.h"

namespace {

using Setting = SMDVDevice::BAOSetting;

// Leaves the percentage and period fields at the type's defaults, so a case built here exercises
// the absolute band alone. With threshold 2 and last value 220 the band is 218 to 222, edges
// included.
Setting AbsoluteSetting(float threshold, float last) {
    Setting s;
    s.absEnabled = true;
    s.absThreshold = threshold;
    s.lastReportValue = last;
    return s;
}

// The band scales with the last value: 10 percent around 50 gives 45 to 55, and around 0 it
// shrinks to the single value 0.
Setting PercentSetting(float percent, float last) {
    Setting s;
    s.percentEnabled = true;
    s.percentThreshold = percent;
    s.lastReportValue = last;
    return s;
}

// A last time of 0 stands for a signal never reported; measured from there, a period of minutes
// has long run out.
Setting PeriodSetting(float minutes, std::uint32_t lastTime) {
    Setting s;
    s.periodEnabled = true;
    s.periodMinutes = minutes;
    s.lastReportTime = lastTime;
    return s;
}

// Counts back from the time at which the fixture's clock starts, so the results hold only for
// tests that leave that clock alone. The value fits 32 bits, the width of the stored report time.
std::uint32_t SecondsAgo(int seconds) {
    return static_cast<std::uint32_t>(kTestTime - seconds);
}

// A setting, a present value and whether it is reported.
struct DueCase {
    const char* what;
    Setting setting;
    float value;
    bool reported;
};

// Every ordered comparison with NaN is false, so it is neither above an upper edge nor below a
// lower one. It also differs from itself, which is why equality checks must not be applied to it.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

const DueCase kDueCases[] = {
    {"inside the absolute band, above", AbsoluteSetting(2, 220), 221.5f, false},
    {"inside the absolute band, below", AbsoluteSetting(2, 220), 218.5f, false},
    {"beyond the absolute band, above", AbsoluteSetting(2, 220), 222.5f, true},
    {"beyond the absolute band, below", AbsoluteSetting(2, 220), 217.5f, true},
    {"on the absolute band's upper edge", AbsoluteSetting(2, 220), 222.0f, false},
    {"on the absolute band's lower edge", AbsoluteSetting(2, 220), 218.0f, false},
    {"NaN is in no band", AbsoluteSetting(2, 220), kNaN, false},
    {"on the percentage band's upper edge", PercentSetting(10, 50), 55.0f, false},
    {"on the percentage band's lower edge", PercentSetting(10, 50), 45.0f, false},
    {"beyond the percentage band, above", PercentSetting(10, 50), 55.5f, true},
    {"beyond the percentage band, below", PercentSetting(10, 50), 44.5f, true},
    {"percentage around 0: 0 stays", PercentSetting(10, 0), 0.0f, false},
    {"percentage around 0: anything else moves", PercentSetting(10, 0), 0.001f, true},
    {"percentage around 0: negative moves", PercentSetting(10, 0), -0.001f, true},
    // For L < 0 the first edge (-55) lies below the second (-45): every value
    // is above the one or below the other.
    {"negative last value: its own value moves", PercentSetting(10, -50), -50.0f, true},
    {"negative last value: -45 moves", PercentSetting(10, -50), -45.0f, true},
    {"negative last value: -55 moves", PercentSetting(10, -50), -55.0f, true},
    {"negative last value: above -45 moves", PercentSetting(10, -50), -44.5f, true},
    {"negative last value: below -55 moves", PercentSetting(10, -50), -55.5f, true},
    {"negative last value: sign flipped", PercentSetting(10, -0.9f), 0.9f, true},
    {"negative last value: NaN is in no band", PercentSetting(10, -50), kNaN, false},
    {"period never reported before", PeriodSetting(1, 0), 0.0f, true},
    {"period run out", PeriodSetting(1, SecondsAgo(61)), 0.0f, true},
    {"period not yet run out", PeriodSetting(1, SecondsAgo(50)), 0.0f, false},
    {"period of 5 minutes run out", PeriodSetting(5, SecondsAgo(301)), 0.0f, true},
    {"period of 5 minutes not yet run out", PeriodSetting(5, SecondsAgo(250)), 0.0f, false},
    {"no test enabled", Setting{}, 1e9f, false},
};

// Settings hands out the device's own map, so a test's edits take effect at the next check.
// Reports returns a copy of the calls so far and has to be asked again after each check.
class AoReportCheck : public DeviceTest {
protected:
    std::map<std::string, Setting>& Settings() { return device.AoSettings(); }
    std::vector<host::RecordedCall> Reports() const { return services.Named("CheckAOReport"); }
};

}  // namespace

TEST_F(AoReportCheck, EmptySettingsReportNothingAndAddNothing) {
    EXPECT_FALSE(device.CheckAOReport("052600011", "052100010", 1.0f));
    EXPECT_TRUE(Settings().empty());
    EXPECT_TRUE(services.Calls().empty());
}

TEST_F(AoReportCheck, ValueIsReportedWhenAnEnabledTestFindsItDue) {
    // Settings and recorded calls are emptied for each case; otherwise the values stored by one
    // report and its host call would leak into the next case.
    for (const DueCase& c : kDueCases) {
        Settings().clear();
        services.Clear();
        Settings()["ID"] = c.setting;
        // No setting exists under the template id here, so the result can only come from the
        // signal's own entry.
        const bool reported = device.CheckAOReport("TEMPLATE", "ID", c.value);
        SCOPED_TRACE(c.what);
        EXPECT_EQ(reported, c.reported);
        const Setting& now = Settings().at("ID");
        if (c.reported) {
            // Ends the test when the count is wrong, before the lines below index into a list that
            // may be empty.
            ASSERT_EQ(Reports().size(), 1u);
            EXPECT_EQ(Reports()[0].args[0].asString(), "ID");
            EXPECT_EQ(Reports()[0].args[1].asFloat(), c.value);
            EXPECT_EQ(now.lastReportValue, c.value);
            EXPECT_EQ(now.lastReportTime, static_cast<std::uint32_t>(kTestTime));
        } else {
            // A value that is not due must leave the stored value and time alone, since both are
            // the reference for the next check.
            EXPECT_TRUE(Reports().empty());
            EXPECT_EQ(now.lastReportTime, c.setting.lastReportTime);
            if (!std::isnan(c.setting.lastReportValue)) {
                EXPECT_EQ(now.lastReportValue, c.setting.lastReportValue);
            }
        }
    }
}

// The percentage band's edges, as (100 + p) × L / 100 and (100 − p) × L / 100
// give them in single precision: a value on an edge stays, one float step
// beyond it is reported. For a negative last value the same expressions leave
// no value inside: the edges and everything between them are reported.
TEST(AoPercentBand, EdgesRoundAsHundredPlusOrMinusPTimesTheLastValue) {
    // The edges are written out by hand: for last value 220 and 5 percent, 95 × 220 / 100 is 209
    // and 105 × 220 / 100 is 231.
    const struct {
        float last;
        float percent;
        float lowerEdge;
        float upperEdge;
    } cases[] = {
        {0.5f, 16, 0.42f, 0.58f}, {0.15f, 20, 0.12f, 0.18f}, {0.25f, 16, 0.21f, 0.29f},
        {50, 10, 45, 55},         {220, 5, 209, 231},
    };
    // Being a float, it selects the float overload of nextafter. A double here would make the step
    // a double's, far smaller than the one float step the test needs.
    const float inf = std::numeric_limits<float>::infinity();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "L " << c.last << " p " << c.percent);
        const Setting setting = PercentSetting(c.percent, c.last);
        EXPECT_FALSE(generic_device::AoReportDue(setting, c.lowerEdge, kTestTime));
        EXPECT_FALSE(generic_device::AoReportDue(setting, c.upperEdge, kTestTime));
        EXPECT_TRUE(
            generic_device::AoReportDue(setting, std::nextafter(c.lowerEdge, -inf), kTestTime));
        EXPECT_TRUE(
            generic_device::AoReportDue(setting, std::nextafter(c.upperEdge, inf), kTestTime));

        const Setting negative = PercentSetting(c.percent, -c.last);
        // With last value -50 and 10 percent the edges are -55 and -45 in swapped roles: 0 is due
        // for lying above -55, and -55 for lying below -45.
        for (const float value : {-c.lowerEdge, -c.upperEdge, -c.last, 0.0f, c.last}) {
            EXPECT_TRUE(generic_device::AoReportDue(negative, value, kTestTime))
                << "L " << -c.last << " value " << value;
        }
    }
}

TEST_F(AoReportCheck, SlowDriftIsReportedOnceItLeavesTheBandOfTheLastReport) {
    // The band moves only with a report. Around 220 it reaches to 222, so 223 is the first value
    // reported; around 223 it reaches to 225, so 224 and 225 stay and 225.5 is reported.
    Settings()["ID"] = AbsoluteSetting(2, 220);
    const std::vector<float> drift = {220.0f, 221.0f, 222.0f, 223.0f, 224.0f, 225.0f, 225.5f};
    std::vector<bool> reported;
    std::transform(drift.begin(), drift.end(), std::back_inserter(reported),
                   [this](float value) { return device.CheckAOReport("T", "ID", value); });
    EXPECT_EQ(reported, (std::vector<bool>{false, false, false, true, false, false, true}));
    EXPECT_EQ(Settings().at("ID").lastReportValue, 225.5f);
}

TEST_F(AoReportCheck, PeriodIsMeasuredFromTheLastReport) {
    Settings()["ID"] = PeriodSetting(1, 0);
    EXPECT_TRUE(device.CheckAOReport("T", "ID", 5.0f));
    EXPECT_FALSE(device.CheckAOReport("T", "ID", 6.0f)) << "the period starts again at the report";
    // Moves the last report back instead of the clock forward: 61 seconds exceed the 60 of a
    // one-minute period.
    Settings().at("ID").lastReportTime = SecondsAgo(61);
    EXPECT_TRUE(device.CheckAOReport("T", "ID", 7.0f));
    EXPECT_EQ(Reports().size(), 2u);
}

TEST_F(AoReportCheck, MissingSettingIsCopiedFromTheTemplateAndReportedUnderItsOwnId) {
    // The odd time 1234 makes it visible if the report writes to the template instead of the copy.
    Setting model = AbsoluteSetting(2, 220);
    model.lastReportTime = 1234;
    Settings()["052600011"] = model;

    EXPECT_TRUE(device.CheckAOReport("052600011", "052100010", 230.0f));
    ASSERT_EQ(Settings().count("052100010"), 1u);
    EXPECT_EQ(Settings().at("052100010").lastReportValue, 230.0f);
    EXPECT_EQ(Settings().at("052600011").lastReportValue, 220.0f) << "the template is unchanged";
    EXPECT_EQ(Settings().at("052600011").lastReportTime, 1234u);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].args[0].asString(), "052100010") << "never the template's id";

    // From now on the copy is the signal's own setting.
    Settings().at("052600011").absThreshold = 1000;
    // The copy now holds 230 with threshold 2, so 233 is beyond 232. Judged by the changed
    // template, 220 with threshold 1000, it would have stayed inside.
    EXPECT_TRUE(device.CheckAOReport("052600011", "052100010", 233.0f));
}

// The copy is made before the value is judged: 221 lies within 218 to 222, yet the new entry
// remains, still holding 220 and not 221.
TEST_F(AoReportCheck, CopyIsKeptEvenWhenTheValueIsNotDue) {
    Settings()["TEMPLATE"] = AbsoluteSetting(2, 220);
    EXPECT_FALSE(device.CheckAOReport("TEMPLATE", "ID", 221.0f));
    ASSERT_EQ(Settings().count("ID"), 1u);
    EXPECT_EQ(Settings().at("ID").lastReportValue, 220.0f) << "a copy of every field";
    EXPECT_EQ(Settings().at("ID").absThreshold, 2.0f);
    EXPECT_TRUE(services.Calls().empty());
}

// 1000 would be far outside the band of the unrelated entry, so silence shows that it was not
// used. The unchanged size shows that looking up a missing id does not insert one.
TEST_F(AoReportCheck, NeitherIdWithASettingReportsNothingAndAddsNothing) {
    Settings()["other"] = AbsoluteSetting(2, 220);
    EXPECT_FALSE(device.CheckAOReport("TEMPLATE", "ID", 1000.0f));
    EXPECT_EQ(Settings().size(), 1u);
    EXPECT_TRUE(services.Calls().empty());
}

TEST(AoReportPeriod, IsExactToTheSecondAtPresentEpochTimes) {
    // A float holds these times only to 128 s: in single precision the first
    // case would be due after 10 s and the second not after 65 s.
    const std::time_t aheadOfARoundingStep = 1780000065;
    const std::time_t behindARoundingStep = 1780000063;
    // In single precision 1780000065 becomes 1780000128 and the time 10 seconds earlier becomes
    // 1780000000, a false gap of 128 seconds. In the next case both times become 1780000000,
    // hiding a real gap of 65.
    EXPECT_FALSE(generic_device::AoReportDue(PeriodSetting(1, aheadOfARoundingStep - 10), 0.0f,
                                             aheadOfARoundingStep));
    EXPECT_TRUE(generic_device::AoReportDue(PeriodSetting(1, behindARoundingStep - 65), 0.0f,
                                            behindARoundingStep));
    EXPECT_FALSE(generic_device::AoReportDue(PeriodSetting(1, behindARoundingStep - 60), 0.0f,
                                             behindARoundingStep))
        << "the test is strict";
}
