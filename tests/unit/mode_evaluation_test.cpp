/*
 * Completes device cycles and compares the threshold and report calls that the recording services
 * receive, for the fixture's own mode, for mode 5 and for others. A test fills the signal or
 * threshold maps and the record, runs Complete, and reads the outcome through Checks, CheckEvents
 * or ReportedIds. Complete drops the calls of the cycle before, so results cover the latest
 * completion, while the document, the maps and the report settings carry over within a test. Tests
 * about cycles sharing one second call RoundDone directly, because Complete would force a rebuild.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/date_time/posix_time/ptime.hpp>

#include "config_test_support.h"
#include "device_fixture.h"
#include "generic_device/ao_report_check.h"
#include "generic_device/signal_id.h"

namespace {

using Events = std::vector<std::string>;

class ModeEvaluation : public DeviceTest {
protected:
    // Completes a cycle on the record as it stands, rebuilding the document.
    std::string Complete() {
        // A default ptime is not_a_date_time and equals no clock second, so a completion in the
        // same second as the last one still builds the document anew.
        device.jsonDataTime_ = boost::posix_time::ptime();
        services.Clear();
        CoutCapture capture;
        device.RoundDone();
        return capture.Text();
    }
    // The calls between Reset and the batch check: the evaluation's own.
    std::vector<host::RecordedCall> Checks() const {
        // Returns copies in call order, so a result kept in a local stays valid after the recorder
        // is cleared.
        std::vector<host::RecordedCall> checks;
        std::copy_if(services.Calls().begin(), services.Calls().end(), std::back_inserter(checks),
                     [](const host::RecordedCall& call) {
                         return call.event == "CheckThreshold" || call.event == "CheckAOReport" ||
                                call.event == "CheckThresholdBool";
                     });
        return checks;
    }
    Events CheckEvents() const {
        const auto checks = Checks();
        Events events;
        std::transform(checks.begin(), checks.end(), std::back_inserter(events),
                       [](const host::RecordedCall& call) { return call.event; });
        return events;
    }
    // The alarm ids of the mode-5 reports, in call order.
    std::vector<std::string> ReportedIds() const {
        // Meant for cycles whose checks are CheckThresholdBool calls, where argument 2 is the
        // alarm id; in a CheckThreshold call the same position holds the measured value.
        const auto checks = Checks();
        std::vector<std::string> ids;
        std::transform(checks.begin(), checks.end(), std::back_inserter(ids),
                       [](const host::RecordedCall& call) { return call.args[2].asString(); });
        return ids;
    }
    // The setting is due only until its first report: the two-cycle test below sees the report
    // check in its first cycle and not in its second.
    static SMDVDevice::BAOSetting AlwaysDue() {
        SMDVDevice::BAOSetting setting;
        setting.periodEnabled = true;  // last report at time 0: due at once
        return setting;
    }
};

}  // namespace

// The alarm id is the signal id with the character at index 3 replaced by 6 and the one at index 8
// by 1: 012345678 becomes 012645671, and ABCDEFGHIJKL becomes ABC6EFGH1JKL. Key order is byte
// order, so the name starting with an ASCII A comes before the one starting with a Chinese
// character, although the map literal lists them the other way round.
TEST_F(ModeEvaluation, ModeOneChecksEachMappedSignalInKeyOrderUnderItsDerivedAlarmId) {
    device.aiSignalIdMap_ = {{"环境温度", {"012345678", "温度"}},
                             {"A路进线-A相电压", {"ABCDEFGHIJKL", "ua"}}};
    device.AoSettings()["012345678"] = AlwaysDue();
    // The record holds raw register words: 253 is 25.3 in tenths, and the word pair 0, 22050 below
    // is 220.5 in hundredths.
    device.data_.temperature = 253;
    device.data_.feed_a.ua = {0, 22050};

    Complete();
    // The report check directly follows the threshold check of the signal it belongs to; the
    // voltage has no setting and so gets none.
    EXPECT_EQ(services.Events(),
              (Events{"SendSP", "Reset", "CheckThreshold", "CheckThreshold", "CheckAOReport",
                      "DoBatchCheckThreshold", "SaveDeviceHistory"}));
    const auto checks = Checks();
    EXPECT_EQ(checks[0].args, ParseJson(R"(["ABC6EFGH1JKL", "ua", 220.5, 1])"))
        << "a longer id keeps its length and its tail";
    EXPECT_EQ(checks[1].args[0].asString(), "012645671");
    EXPECT_EQ(checks[1].args[1].asString(), "温度");
    EXPECT_EQ(checks[1].args[2].asFloat(), 25.3f) << "the document's value as a float";
    EXPECT_EQ(checks[1].args[3].asInt(), 1);
    EXPECT_EQ(checks[2].args[0].asString(), "012345678") << "reported under the signal id";
    EXPECT_EQ(checks[2].args[1].asFloat(), 25.3f);
}

TEST_F(ModeEvaluation, ModeOneReportCheckUsesTheAlarmIdsSettingAsTemplate) {
    device.aiSignalIdMap_ = {{"环境温度", {"012345678", "温度"}}};
    // The setting is stored under the derived alarm id, not under the signal id 012345678. The
    // check must still find it, report under the signal id, and leave an entry for that id in the
    // settings, as the last expectation shows.
    device.AoSettings()["012645671"] = AlwaysDue();
    Complete();
    EXPECT_EQ(CheckEvents(), (Events{"CheckThreshold", "CheckAOReport"}));
    EXPECT_EQ(Checks()[1].args[0].asString(), "012345678");
    EXPECT_EQ(device.AoSettings().count("012345678"), 1u);
}

TEST_F(ModeEvaluation, ModeOneAddsAbsentSignalsToTheDocumentAsNullAndSkipsThem) {
    // Both ids are long enough to be looked up, which is what makes the absent name appear in the
    // document; compare the short ids further down, which add nothing.
    device.aiSignalIdMap_ = {{"absent", {"123456789", "x"}}, {"环境湿度", {"223456789", "h"}}};
    Complete();
    EXPECT_EQ(CheckEvents(), Events{"CheckThreshold"});
    EXPECT_EQ(Checks()[0].args[0].asString(), "223656781");
    ASSERT_TRUE(device.jsonData_.isMember("absent"));
    EXPECT_TRUE(device.jsonData_["absent"].isNull());

    Complete();
    EXPECT_EQ(CheckEvents(), Events{"CheckThreshold"}) << "the null member stays and is skipped";
}

// Each cycle's values come from the members that cycle's map names, however
// the map changed since the last cycle.
TEST_F(ModeEvaluation, ModeOneReadsTheMembersTheMapNamesNowAfterTheMapChanges) {
    device.data_.temperature = 253;
    device.data_.humidity = 456;
    device.data_.feed_a.ua = {0, 22050};
    // Reads the recorder at the time of the call, so it must run after each Complete and before
    // the next one clears the calls.
    auto thresholdValues = [this] {
        std::vector<std::pair<std::string, float>> values;
        for (const auto& call : services.Named("CheckThreshold")) {
            values.emplace_back(call.args[1].asString(), call.args[2].asFloat());
        }
        return values;
    };
    using Values = std::vector<std::pair<std::string, float>>;
    device.aiSignalIdMap_ = {{"环境温度", {"012345678", "t"}}, {"环境湿度", {"112345678", "h"}}};
    Complete();
    EXPECT_EQ(thresholdValues(), (Values{{"t", 25.3f}, {"h", 45.6f}}));

    // Same size and same ids as the map before, with other names behind them. Members remembered
    // by position or by id would still deliver temperature and humidity here.
    device.aiSignalIdMap_ = {{"A路进线-A相电压", {"012345678", "ua"}},
                             {"环境温度", {"112345678", "t"}}};
    Complete();
    EXPECT_EQ(thresholdValues(), (Values{{"ua", 220.5f}, {"t", 25.3f}}));

    // The first entry now resolves to nothing, so the humidity must be found through the second
    // entry and not move up into the first one's place.
    device.aiSignalIdMap_ = {{"absent", {"012345678", "x"}}, {"环境湿度", {"112345678", "h"}}};
    Complete();
    EXPECT_EQ(thresholdValues(), (Values{{"h", 45.6f}}));
    EXPECT_TRUE(device.jsonData_["absent"].isNull());
}

// A member removed from the document after a build (the host holds the
// document's address) is written again by the next completion, even in the
// same second.
TEST_F(ModeEvaluation, ModeOneFindsMembersRemovedSinceTheLastBuildWrittenAgain) {
    device.data_.temperature = 253;
    device.aiSignalIdMap_ = {{"环境温度", {"012345678", "t"}}, {"环境湿度", {"112345678", "h"}}};
    Complete();
    device.jsonData_.removeMember("环境温度");
    services.Clear();
    {
        // Complete is avoided here: it resets the document time and would force a rebuild, which
        // would hide whether the removal itself is noticed.
        CoutCapture quiet;
        device.RoundDone();  // the clock has not moved
    }
    ASSERT_EQ(services.Named("CheckThreshold").size(), 2u);
    EXPECT_EQ(services.Named("CheckThreshold")[0].args[1].asString(), "t");
    EXPECT_EQ(services.Named("CheckThreshold")[0].args[2].asFloat(), 25.3f);
}

// A restored record and the first polled cycle usually share a second: the
// cycle is evaluated on its own values, not on the restored record's.
TEST_F(ModeEvaluation, ACycleInTheSecondOfARestoreIsCheckedOnItsOwnValues) {
    device.aiSignalIdMap_ = {{"环境温度", {"012345678", "t"}}};
    std::vector<unsigned char> image(221, 0);
    const std::uint16_t hot = 900;
    // Puts 900, or 90.0 in tenths, at record offset 188, where the polling tests see register 4245
    // stored. A check on the restored value would thus differ plainly from the 25.3 set
    // afterwards.
    std::memcpy(image.data() + 188, &hot, sizeof hot);
    {
        CoutCapture quiet;
        ASSERT_TRUE(device.LoadFromCache(image.data(), static_cast<int>(image.size())));
    }
    services.Clear();
    device.data_.temperature = 253;
    {
        CoutCapture quiet;
        device.RoundDone();  // the clock has not moved
    }
    ASSERT_EQ(services.Named("CheckThreshold").size(), 1u);
    EXPECT_EQ(services.Named("CheckThreshold")[0].args[2].asFloat(), 25.3f);
    // The document holds the float widened to double, about 25.2999992, so comparing with the
    // double literal 25.3 would fail.
    EXPECT_EQ(device.jsonData_["环境温度"].asDouble(), static_cast<double>(25.3f));
}

TEST_F(ModeEvaluation, ModeOneLeavesShortIdsAndAnEmptyMapAlone) {
    Complete();
    EXPECT_TRUE(Checks().empty());

    // The derived id replaces the character at index 8, so an id needs at least nine characters.
    // One of eight and an empty one are the cases just below and far below that limit.
    device.aiSignalIdMap_ = {{"环境温度", {"12345678", "t"}}, {"absent", {"", "a"}}};
    device.AoSettings()["12345678"] = AlwaysDue();
    Complete();
    EXPECT_TRUE(Checks().empty()) << "no threshold and no report check";
    EXPECT_FALSE(device.jsonData_.isMember("absent")) << "nothing looked up";
}

TEST_F(ModeEvaluation, RulesQueuedByTheChecksGoToTheBatchCheckOnce) {
    // Makes the recorder queue a rule on each threshold check. Two signals give two rules, which
    // the batch check must receive in a single call, and the queue must be empty afterwards.
    services.queueRulesOnCheckThreshold = true;
    device.aiSignalIdMap_ = {{"环境温度", {"012345678", "t"}}, {"环境湿度", {"112345678", "h"}}};
    const std::string printed = Complete();
    EXPECT_NE(printed.find("rvSize is 2\n"), std::string::npos);
    ASSERT_EQ(services.Named("DoBatchCheckThreshold").size(), 1u);
    EXPECT_EQ(services.Named("DoBatchCheckThreshold")[0].args[0].asUInt(), 2u);
    EXPECT_TRUE(device.ruleValues_.empty());
}

// Members that are not numbers get no checks; the cycle stays whole, cycle
// after cycle.
TEST_F(ModeEvaluation, ModeOneLeavesMembersThatAreNoNumbersUncheckedAndTheCycleWhole) {
    services.queueRulesOnCheckThreshold = true;
    // Only the temperature is a number; the other three names lead to document members of other
    // kinds, and their ids are long enough that length is not why they are skipped.
    device.aiSignalIdMap_ = {{"系统总告警状态", {"012345678", "s"}},
                             {"AlertArray", {"112345678", "a"}},
                             {"更新时间", {"212345678", "u"}},
                             {"环境温度", {"312345678", "t"}}};
    device.AoSettings()["312345678"] = AlwaysDue();
    // This signal has a report due but no numeric value, so a report check under its id would show
    // that the skip covers only the threshold check.
    device.AoSettings()["012345678"] = AlwaysDue();
    for (int cycle = 0; cycle < 2; ++cycle) {
        const std::string printed = Complete();
        // The period setting is due in the first cycle only.
        const Events expected =
            cycle == 0 ? Events{"CheckThreshold", "CheckAOReport"} : Events{"CheckThreshold"};
        // Asserts rather than expects, because the lines below index into the checks and would
        // read past the end if one were lacking.
        ASSERT_EQ(CheckEvents(), expected) << cycle;
        EXPECT_EQ(Checks()[0].args[1].asString(), "t");
        if (cycle == 0) {
            EXPECT_EQ(Checks()[1].args[0].asString(), "312345678");
        }
        // One rule per cycle, in the second cycle too: a rule left over from the first would make
        // it 2.
        EXPECT_NE(printed.find("rvSize is 1\n"), std::string::npos) << printed;
        EXPECT_EQ(services.Named("SaveDeviceHistory").size(), 1u);
        EXPECT_TRUE(device.ruleValues_.empty());
    }
    EXPECT_FALSE(DocumentText().empty()) << "the document lock was released";
}

TEST_F(ModeEvaluation, ModeFiveEvaluatesUpUp2LowLow2InThatOrder) {
    // The maps below are filled in another order than the one expected, and signals are shared
    // between them, so the order of the reports can come only from the order in which the maps are
    // evaluated.
    device.b_mode_ = 5;
    device.upThresholdMap_ = {{"环境湿度", ThresholdEntry("UP", 1.0f, 0.0f, false, 1)}};
    device.lowThresholdMap_ = {{"环境湿度", ThresholdEntry("LOW", 1.0f, 2.0f, false, 3)}};
    device.low2ThresholdMap_ = {{"环境温度", ThresholdEntry("LOW2", 1.0f, 2.0f, false, 4)},
                                {"absent", ThresholdEntry("X", 1.0f, 2.0f, false, 4)}};
    device.up2ThresholdMap_ = {{"环境温度", ThresholdEntry("UP2", 1.0f, 0.0f, false, 2)}};
    device.data_.temperature = 253;
    Complete();
    // An entry is reported whether or not its limit is crossed: the humidity 0 is not above 1, yet
    // UP is in the list. The absent signal's entry X gives no report.
    EXPECT_EQ(ReportedIds(), (std::vector<std::string>{"UP", "UP2", "LOW", "LOW2"}));
    // The description carries the float with nine significant digits, so 253 / 10 reads
    // 25.2999992, while whole numbers such as the limit 1 stay short.
    EXPECT_EQ(Checks()[1].args[4].asString(), "当前值25.2999992高于阈值:1");
    EXPECT_EQ(Checks()[2].args[4].asString(), "当前值0低于阈值:1");
    EXPECT_FALSE(device.jsonData_.isMember("absent")) << "mode 5 adds nothing to the document";

    // With two maps emptied, the remaining two must still be evaluated, and in the same relative
    // order.
    device.upThresholdMap_.clear();
    device.lowThresholdMap_.clear();
    Complete();
    EXPECT_EQ(ReportedIds(), (std::vector<std::string>{"UP2", "LOW2"}));
}

TEST_F(ModeEvaluation, ModeFiveReportsASignalOncePerMapItIsIn) {
    device.b_mode_ = 5;
    // At 25.3 the limit 20 is exceeded and the limit 30 is not. The first report therefore carries
    // true and a description, the second false and an empty text; the last number of each entry
    // comes back as the first argument.
    device.upThresholdMap_ = {{"环境温度", ThresholdEntry("T001", 20.0f, 18.0f, false, 2)}};
    device.up2ThresholdMap_ = {{"环境温度", ThresholdEntry("T002", 30.0f, 28.0f, false, 1)}};
    device.aiSignalIdMap_ = {{"环境温度", {"012345678", "t"}}};  // not used in mode 5
    device.data_.temperature = 253;
    Complete();
    ASSERT_EQ(CheckEvents(), (Events{"CheckThresholdBool", "CheckThresholdBool"}));
    EXPECT_EQ(
        Checks()[0].args,
        ParseJson(
            R"([2, "环境温度", "T001", "25.2999992", "当前值25.2999992高于阈值:20", true, 1])"));
    EXPECT_EQ(Checks()[1].args,
              ParseJson(R"([1, "环境温度", "T002", "25.2999992", "", false, 1])"));
}

TEST_F(ModeEvaluation, OtherModesNeitherBuildTheDocumentNorCheck) {
    device.aiSignalIdMap_ = {{"环境温度", {"012345678", "t"}}};
    device.upThresholdMap_ = {{"环境温度", ThresholdEntry("T001", 0.0f, 0.0f, false, 2)}};
    // Both kinds of map are filled, so the mode alone keeps the checks away. The batch check and
    // the history save still run, and the document stays null because no cycle in this loop builds
    // it.
    for (int mode : {3, 0, -1}) {
        device.b_mode_ = mode;
        Complete();
        EXPECT_EQ(services.Events(),
                  (Events{"SendSP", "Reset", "DoBatchCheckThreshold", "SaveDeviceHistory"}))
            << mode;
        EXPECT_TRUE(device.jsonData_.isNull());
    }
}
