/*
 * Checks how the device turns document values into threshold reports to the host. A test puts
 * values into the device's JSON document, calls CheckSignalThresholdMap with a map of limits, and
 * reads the recorded CheckThresholdBool calls. The raised flag inside each map entry is the state
 * that carries over from one evaluation to the next, so the same map has to be passed for
 * successive cycles. The tables cover the raise and clear limits and the number texts, and the
 * single tests cover skipped signals, numeric types and call order.
 */
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config_test_support.h"
#include "device_fixture.h"
#include "generic_device/threshold_evaluation.h"

namespace {

// One threshold report as the host receives it.
struct Report {
    // These three fields are arguments 3, 4 and 5 of the recorded call. The description is empty
    // whenever the report is inactive.
    std::string valueText;
    std::string description;
    bool active;
};

// Lets EXPECT_EQ compare whole vectors of reports.
bool operator==(const Report& a, const Report& b) {
    return a.valueText == b.valueText && a.description == b.description && a.active == b.active;
}

// GoogleTest uses this to print the reports when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Report& r) {
    return out << "{" << r.valueText << ", '" << r.description << "', " << r.active << "}";
}

class ThresholdEvaluation : public DeviceTest {
protected:
    // Sets the signal "S" to each value in turn, evaluating the map once per
    // value, and returns what was reported for it.
    std::vector<Report> Run(ThresholdMap& map, bool upper, const std::vector<double>& values) {
        // The map is taken by reference, so an alarm raised by one value is still raised when the
        // next is evaluated.
        std::vector<Report> reports;
        for (double value : values) {
            device.jsonData_["S"] = value;
            // Without this, the calls of earlier cycles would be collected again with each new
            // value.
            services.Clear();
            device.CheckSignalThresholdMap(map, upper);
            const auto calls = services.Named("CheckThresholdBool");
            std::transform(calls.begin(), calls.end(), std::back_inserter(reports),
                           [](const host::RecordedCall& call) {
                               return Report{call.args[3].asString(), call.args[4].asString(),
                                             call.args[5].asBool()};
                           });
        }
        return reports;
    }
};

// A threshold, its recovery value, the values of successive cycles and the reports expected.
struct HysteresisCase {
    const char* what;
    bool upper;
    float threshold;
    float recover;
    std::vector<double> values;
    std::vector<Report> expected;
};

// Each ordered comparison with NaN is false, so neither the raise nor the clear condition can hold
// and the flag stays as it was.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// An upper alarm raises at value >= threshold and clears at value <= recovery; a lower alarm
// mirrors this. With 230 and 220, 231 raises, 225 holds and 220 clears. With the recovery value at
// 240, 235 meets both conditions, so the raised flag flips on each cycle.
const HysteresisCase kHysteresisCases[] = {
    {"upper: raise, hold, clear at the recovery value",
     true,
     230,
     220,
     {225, 231, 225, 220, 219},
     {{"225", "", false},
      {"231", "当前值231高于阈值:230", true},
      {"225", "当前值225高于阈值:230", true},
      {"220", "", false},
      {"219", "", false}}},
    {"upper: exactly the threshold raises",
     true,
     230,
     220,
     {230, 220.5, 221},
     {{"230", "当前值230高于阈值:230", true},
      {"220.5", "当前值220.5高于阈值:230", true},
      {"221", "当前值221高于阈值:230", true}}},
    {"lower: exactly the threshold raises, exactly the recovery value clears",
     false,
     10,
     12,
     {10, 11, 12, 11},
     {{"10", "当前值10低于阈值:10", true},
      {"11", "当前值11低于阈值:10", true},
      {"12", "", false},
      {"11", "", false}}},
    {"lower: a value below the threshold keeps the alarm",
     false,
     10,
     12,
     {13, 9.5, 0.1, 12.5},
     {{"13", "", false},
      {"9.5", "当前值9.5低于阈值:10", true},
      {"0.100000001", "当前值0.100000001低于阈值:10", true},
      {"12.5", "", false}}},
    {"upper with the recovery value above the threshold alternates",
     true,
     230,
     240,
     {235, 235, 235, 235},
     {{"235", "当前值235高于阈值:230", true},
      {"235", "", false},
      {"235", "当前值235高于阈值:230", true},
      {"235", "", false}}},
    {"NaN neither raises nor clears",
     true,
     50,
     40,
     {kNaN, 60, kNaN, 30},
     {{"nan", "", false},
      {"60", "当前值60高于阈值:50", true},
      {"nan", "当前值nan高于阈值:50", true},
      {"30", "", false}}},
    {"number texts of fractions and negatives",
     false,
     -0.1f,
     0,
     {-0.25, 0.1, -1000},
     {{"-0.25", "当前值-0.25低于阈值:-0.100000001", true},
      {"0.100000001", "", false},
      {"-1000", "当前值-1000低于阈值:-0.100000001", true}}},
};

}  // namespace

// Nine significant digits are enough to tell any two floats apart, which is why 25.3f shows as
// 25.2999992 while exactly representable values such as 235.5 stay short. The sign of a NaN is
// kept.
TEST(ThresholdNumberText, IsTheNineDigitTextOfTheFloat) {
    const std::pair<float, const char*> cases[] = {
        {230.0f, "230"},
        {235.5f, "235.5"},
        {0.1f, "0.100000001"},
        {50.0f, "50"},
        {25.3f, "25.2999992"},
        {std::numeric_limits<float>::quiet_NaN(), "nan"},
        {-std::numeric_limits<float>::quiet_NaN(), "-nan"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(generic_device::NumberText(value), text);
}

TEST_F(ThresholdEvaluation, HysteresisAcrossSuccessiveCycles) {
    for (const HysteresisCase& c : kHysteresisCases) {
        // A new map for each case starts with the flag down, so no alarm leaks in from the case
        // before.
        ThresholdMap map{{"S", ThresholdEntry("A001", c.threshold, c.recover, false, 2)}};
        EXPECT_EQ(Run(map, c.upper, c.values), c.expected) << c.what;
    }
}

TEST_F(ThresholdEvaluation, CallCarriesLevelSignalAlarmIdAndATrailingOne) {
    ThresholdMap map{{"S", ThresholdEntry("0521000600001", 253.0f, 248.0f, false, 4)}};
    device.jsonData_["S"] = 260.0;
    device.CheckSignalThresholdMap(map, true);
    ASSERT_EQ(services.Calls().size(), 1u);
    // Comparing the whole argument list also fixes its order and its length of seven.
    EXPECT_EQ(services.Calls()[0].args,
              ParseJson(R"([4, "S", "0521000600001", "260", "当前值260高于阈值:253", true, 1])"));
    // The raised state is written back into the caller's map, where the next evaluation finds it.
    EXPECT_TRUE(std::get<3>(map.at("S")));
}

TEST_F(ThresholdEvaluation, AbsentOrNonNumericSignalsAreSkippedAndKeepTheirState) {
    // Starts already raised, so a skipped signal that wrongly cleared the alarm would be noticed.
    ThresholdMap map{{"S", ThresholdEntry("A001", 10.0f, 5.0f, true, 1)}};
    device.jsonData_["other"] = 1.0;
    for (const Json::Value& value :
         {Json::Value("20"), Json::Value(true), Json::Value(Json::nullValue),
          Json::Value(Json::objectValue)}) {
        // A string is skipped even when its text is a number, "20", that lies above the threshold.
        device.jsonData_["S"] = value;
        device.CheckSignalThresholdMap(map, true);
    }
    device.jsonData_.removeMember("S");
    device.CheckSignalThresholdMap(map, true);
    EXPECT_TRUE(services.Calls().empty());
    EXPECT_TRUE(std::get<3>(map.at("S"))) << "the raised state waits for the signal";
    // The non-const operator[] of jsoncpp would insert a null member here, so the lookup has to
    // avoid it.
    EXPECT_FALSE(device.jsonData_.isMember("S")) << "the lookup adds nothing to the document";

    // 1 is below the recovery value 5, so the alarm held through all the skipped calls now clears.
    device.jsonData_["S"] = 1.0;
    device.CheckSignalThresholdMap(map, true);
    ASSERT_EQ(services.Calls().size(), 1u);
    EXPECT_FALSE(services.Calls()[0].args[5].asBool()) << "cleared once the signal is back";
}

// Covers the signed and unsigned integer types of jsoncpp: 12 raises at the limit 10, and 3u
// clears at the recovery value 5.
TEST_F(ThresholdEvaluation, WholeNumbersInTheDocumentAreNumericToo) {
    ThresholdMap map{{"S", ThresholdEntry("A001", 10.0f, 5.0f, false, 1)}};
    device.jsonData_["S"] = 12;
    device.CheckSignalThresholdMap(map, true);
    device.jsonData_["S"] = 3u;
    device.CheckSignalThresholdMap(map, true);
    ASSERT_EQ(services.Calls().size(), 2u);
    EXPECT_TRUE(services.Calls()[0].args[5].asBool());
    EXPECT_FALSE(services.Calls()[1].args[5].asBool());
}

TEST_F(ThresholdEvaluation, EveryPresentSignalIsReportedOncePerCallInKeyOrder) {
    ThresholdMap map{{"环境温度", ThresholdEntry("T001", 30.0f, 28.0f, false, 1)},
                     {"A路进线-A相电压", ThresholdEntry("V001", 253.0f, 248.0f, false, 2)},
                     {"absent", ThresholdEntry("X001", 0.0f, 0.0f, false, 3)},
                     {"B路进线-A相电压", ThresholdEntry("W001", 253.0f, 248.0f, false, 2)}};
    device.jsonData_["环境温度"] = 31.0;
    device.jsonData_["A路进线-A相电压"] = 220.0;
    device.jsonData_["B路进线-A相电压"] = 254.5;
    device.CheckSignalThresholdMap(map, true);
    const auto calls = services.Named("CheckThresholdBool");
    std::vector<std::string> ids;
    std::transform(calls.begin(), calls.end(), std::back_inserter(ids),
                   [](const host::RecordedCall& call) { return call.args[2].asString(); });
    // Keys sort by their bytes, so "A" comes before "B" and the Chinese name comes last. V001 and
    // T001 show that both inactive and active results are reported, and X001 is left out because
    // its signal is not in the document.
    EXPECT_EQ(ids, (std::vector<std::string>{"V001", "W001", "T001"}));
}
