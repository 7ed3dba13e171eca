/*
 * Checks how InitSetting reads the "thresholdSetting" member in two modes. In mode 5 each complete
 * kind of limit becomes an entry in one of four maps keyed by signal name; in mode 3 the members
 * are only printed as identifier lines, together with the host's level and value for the same key.
 * Both fixtures build the settings, run Configure and compare its printed lines, after which the
 * tests look at the device's maps or the host's tables. Settings that make InitSetting throw are
 * passed to it directly, and the host must then remain unconfigured.
 */
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config_fixture.h"

namespace {

using Lines = std::vector<std::string>;

class ThresholdSettings : public ConfigTest {
protected:
    // Configures mode 5 with "thresholdSetting" parsed from `text`.
    void LoadThresholds(const std::string& text) {
        // Only the threshold member varies, so a difference in the maps comes from the text under
        // test.
        Json::Value settings = ModeSettings("5");
        settings["thresholdSetting"] = ParseJson(text);
        EXPECT_EQ(Configure(settings), Lines{"InitSetting 17 b_mode_:5"})
            << "mode 5 prints nothing";
    }
    // Sums all four maps, so an entry that lands in the wrong one is counted as well.
    std::size_t StoredEntries() const {
        return device.upThresholdMap_.size() + device.up2ThresholdMap_.size() +
               device.lowThresholdMap_.size() + device.low2ThresholdMap_.size();
    }
};

class ThresholdIdentifiers : public ConfigTest {
protected:
    // Checks the mode line and removes it, so callers compare only what the threshold settings
    // themselves printed.
    Lines PrintIdentifiers(const std::string& text) {
        Json::Value settings = ModeSettings("3");
        settings["thresholdSetting"] = ParseJson(text);
        Lines lines = Configure(settings);
        EXPECT_EQ(lines.at(0), "InitSetting 17 b_mode_:3");
        lines.erase(lines.begin());
        return lines;
    }
};

const char kUpOnly[] = R"({"v": {"ID": "A1", "SignalName": "环境温度", "UpValue": "250",
                                 "UpReconverValue": "245", "UpAlarmLevel": "2"}})";

}  // namespace

TEST_F(ThresholdSettings, CompleteUpperKindMakesOneEntryAndNothingElse) {
    LoadThresholds(kUpOnly);
    ASSERT_EQ(device.upThresholdMap_.size(), 1u);
    // The alarm ID is the configured ID plus a suffix for the kind: "A1" and "001" give "A1001".
    // The flag starts down, and the level text "2" is stored as a number.
    EXPECT_EQ(device.upThresholdMap_.at("环境温度"),
              ThresholdEntry("A1001", 250.0f, 245.0f, false, 2));
    EXPECT_EQ(StoredEntries(), 1u);
}

// The suffixes are 001 for Up, 002 for Up2, 003 for Low and 004 for Low2. Twelve different numbers
// are used so that a field read from the wrong kind would show.
TEST_F(ThresholdSettings, EachKindFillsItsMapWithItsSuffix) {
    LoadThresholds(R"({"v": {"ID": "X", "SignalName": "S",
        "UpValue": "1", "UpReconverValue": "2", "UpAlarmLevel": "3",
        "Up2Value": "4", "Up2ReconverValue": "5", "Up2AlarmLevel": "6",
        "LowValue": "7", "LowReconverValue": "8", "LowAlarmLevel": "9",
        "Low2Value": "10", "Low2ReconverValue": "11", "Low2AlarmLevel": "12"}})");
    EXPECT_EQ(device.upThresholdMap_.at("S"), ThresholdEntry("X001", 1.0f, 2.0f, false, 3));
    EXPECT_EQ(device.up2ThresholdMap_.at("S"), ThresholdEntry("X002", 4.0f, 5.0f, false, 6));
    EXPECT_EQ(device.lowThresholdMap_.at("S"), ThresholdEntry("X003", 7.0f, 8.0f, false, 9));
    EXPECT_EQ(device.low2ThresholdMap_.at("S"), ThresholdEntry("X004", 10.0f, 11.0f, false, 12));
}

// A kind needs its value, recovery value and level, and the entry needs an ID and a signal name.
// Absent, null and empty all count as missing, and a member that is a string or an array instead
// of an object is passed over without an error.
TEST_F(ThresholdSettings, IncompleteEntriesAndKindsAreSkipped) {
    const char* const entries[] = {
        R"({"ID": "A", "SignalName": "S", "UpValue": "250", "UpReconverValue": "245"})",
        R"({"ID": "A", "SignalName": "S", "UpValue": "", "UpReconverValue": "245", "UpAlarmLevel": "2"})",
        R"({"ID": "A", "SignalName": "S", "UpValue": "250", "UpReconverValue": "", "UpAlarmLevel": "2"})",
        R"({"ID": "A", "SignalName": "S", "UpValue": "250", "UpReconverValue": "245", "UpAlarmLevel": ""})",
        R"({"ID": "A", "SignalName": "S", "UpValue": null, "UpReconverValue": "245", "UpAlarmLevel": "2"})",
        R"({"ID": "A", "UpValue": "250", "UpReconverValue": "245", "UpAlarmLevel": "2"})",
        R"({"ID": "A", "SignalName": "", "UpValue": "250", "UpReconverValue": "245", "UpAlarmLevel": "2"})",
        R"({"ID": "", "SignalName": "S", "UpValue": "250", "UpReconverValue": "245", "UpAlarmLevel": "2"})",
        R"({"ID": null, "SignalName": "S", "UpValue": "250", "UpReconverValue": "245", "UpAlarmLevel": "2"})",
        R"({"SignalName": "S", "UpValue": "250", "UpReconverValue": "245", "UpAlarmLevel": "2"})",
        R"("ID")",
        R"([{"ID": "A", "SignalName": "S", "UpValue": "250", "UpReconverValue": "245", "UpAlarmLevel": "2"}])",
    };
    for (const char* entry : entries) {
        LoadThresholds(std::string(R"({"v": )") + entry + "}");
        EXPECT_EQ(StoredEntries(), 0u) << entry;
    }
}

TEST_F(ThresholdSettings, EveryCallRebuildsTheMapsFromNothing) {
    LoadThresholds(kUpOnly);
    // Raises the alarm by hand, as an evaluation would, to show that reloading the same settings
    // does not keep the flag.
    std::get<3>(device.upThresholdMap_.at("环境温度")) = true;
    LoadThresholds(kUpOnly);
    EXPECT_FALSE(std::get<3>(device.upThresholdMap_.at("环境温度")))
        << "a raised alarm starts again";

    for (const char* text : {"null", "5", "[1]", "{}"}) {
        // Fills a map first; otherwise the zero count below would hold even if nothing were
        // cleared.
        LoadThresholds(kUpOnly);
        LoadThresholds(text);
        EXPECT_EQ(StoredEntries(), 0u) << text;
    }
    LoadThresholds(kUpOnly);
    Configure(ModeSettings("5"));  // no "thresholdSetting" at all
    EXPECT_EQ(StoredEntries(), 0u);
}

// "b" gives Up completely and replaces it, but its Low has no level, so the whole Low entry of "a"
// stays, including its ID: NEW001 beside OLD003. Kinds are replaced as a unit and are not merged
// field by field.
TEST_F(ThresholdSettings, LaterEntryForTheSameSignalReplacesOnlyTheKindsItGivesCompletely) {
    // jsoncpp yields members in name order: "a" before "b".
    LoadThresholds(R"({
        "a": {"ID": "OLD", "SignalName": "S", "UpValue": "1", "UpReconverValue": "1", "UpAlarmLevel": "1",
              "LowValue": "2", "LowReconverValue": "2", "LowAlarmLevel": "2"},
        "b": {"ID": "NEW", "SignalName": "S", "UpValue": "3", "UpReconverValue": "3", "UpAlarmLevel": "3",
              "LowValue": "4", "LowReconverValue": "4"}})");
    EXPECT_EQ(device.upThresholdMap_.at("S"), ThresholdEntry("NEW001", 3.0f, 3.0f, false, 3));
    EXPECT_EQ(device.lowThresholdMap_.at("S"), ThresholdEntry("OLD003", 2.0f, 2.0f, false, 2));
}

TEST_F(ThresholdSettings, NumberTextsAreReadLikeStrtodAndStrtolWithLevelsClampedTo32Bits) {
    struct NumberCase {
        Json::Value value, recover, level;
        float threshold, recovery;
        int levelRead;
    };
    // Parsing stops at the first character that does not fit: " 12.5abc" gives 12.5, the level
    // "2.7" gives 2, and text without a leading number gives 0. JSON numbers are accepted like
    // their texts, while true reads as 0. The clamp matters where long has 64 bits, since
    // 99999999999 fits there but not in the 32-bit level.
    const NumberCase cases[] = {
        {"letters", " 12.5abc", "2.7", 0.0f, 12.5f, 2},
        {Json::Value(230), Json::Value(220.5), Json::Value(-3), 230.0f, 220.5f, -3},
        {"0.1", "1e3", "  +7 levels", 0.1f, 1000.0f, 7},
        {"-40", "-38", "99999999999", -40.0f, -38.0f, std::numeric_limits<std::int32_t>::max()},
        {"1", "1", "-99999999999", 1.0f, 1.0f, std::numeric_limits<std::int32_t>::min()},
        {Json::Value(true), "1", "x", 0.0f, 1.0f, 0},
    };
    for (const NumberCase& c : cases) {
        Json::Value entry;
        entry["ID"] = "N";
        entry["SignalName"] = "S";
        entry["LowValue"] = c.value;
        entry["LowReconverValue"] = c.recover;
        entry["LowAlarmLevel"] = c.level;
        Json::Value thresholds;
        thresholds["v"] = entry;
        // Goes through JSON text again because LoadThresholds parses its argument.
        LoadThresholds(thresholds.toStyledString());
        SCOPED_TRACE(entry.toStyledString());
        EXPECT_EQ(device.lowThresholdMap_.at("S"),
                  ThresholdEntry("N003", c.threshold, c.recovery, false, c.levelRead));
    }
}

// An object has no string form in jsoncpp, so reading "ID" throws Json::LogicError. The exception
// leaves InitSetting, and one bad member therefore stops the whole configuration, not just its own
// entry.
TEST_F(ThresholdSettings, MemberWithoutTextFormFailsTheWholeCall) {
    Json::Value settings = ModeSettings("5");
    settings["thresholdSetting"] = ParseJson(R"({"v": {"ID": {"x": 1}, "SignalName": "S"}})");
    CoutCapture quiet;
    EXPECT_THROW(device.InitSetting(settings), Json::LogicError);
    EXPECT_FALSE(HostConfigured());
}

TEST_F(ThresholdSettings, ExampleSettingsGiveUpperAndLowerLimitsForBothFeedsAndTemperature) {
    const Json::Value settings = ExampleSettings("settings-mode5.json");
    EXPECT_EQ(Configure(settings), Lines{"InitSetting 17 b_mode_:5"});
    for (const char* feed : {"A路进线-", "B路进线-"}) {
        for (const char* signal : {"电压线频率", "A相电压", "B相电压", "C相电压", "AB线电压",
                                   "BC线电压", "CA线电压", "A相电流", "B相电流", "C相电流"}) {
            const std::string name = std::string(feed) + signal;
            // Stops the test here with the signal's name, since at() below would throw without
            // saying which one is absent.
            ASSERT_EQ(device.upThresholdMap_.count(name), 1u) << name;
            ASSERT_EQ(device.lowThresholdMap_.count(name), 1u) << name;
            const ThresholdEntry& up = device.upThresholdMap_.at(name);
            const ThresholdEntry& low = device.lowThresholdMap_.at(name);
            // A recovery value on the wrong side of its limit would make an alarm raise and clear
            // in turn on a steady value.
            EXPECT_LT(std::get<2>(up), std::get<1>(up)) << name << ": upper recovery below limit";
            EXPECT_GT(std::get<2>(low), std::get<1>(low)) << name << ": lower recovery above limit";
            EXPECT_GT(std::get<1>(up), std::get<1>(low)) << name;
        }
    }
    EXPECT_EQ(device.upThresholdMap_.count("环境温度"), 1u);
    EXPECT_EQ(device.lowThresholdMap_.count("环境温度"), 1u);
    // Two feeds with ten signals each plus the temperature make 21, so the example holds no limits
    // beyond those checked above.
    EXPECT_EQ(device.upThresholdMap_.size(), 21u);
    EXPECT_EQ(device.lowThresholdMap_.size(), 21u);
    EXPECT_EQ(device.upThresholdMap_.at("A路进线-A相电压"),
              ThresholdEntry("052100060001", 253.0f, 248.0f, false, 2));
}

// "k2" has no level in the host's table and prints 0. Values print with the stream's default six
// digits, so 1234567 becomes 1.23457e+06. A numeric SignalNumber prints as its text, and the
// member "other" is ignored.
TEST_F(ThresholdIdentifiers, EachObjectMemberIsReportedWithTheHostsLevelAndValue) {
    device.LevelTable()["k1"] = 3;
    device.ValueTable()["k1"] = 1.5f;
    device.ValueTable()["k2"] = 1234567.0f;
    const Lines lines = PrintIdentifiers(R"({
        "k1": {"NMAlarmID": "N1", "ID": "I1", "SignalNumber": 7, "other": "x"},
        "k2": {"NMAlarmID": "N2", "ID": "I2", "SignalNumber": "S2"}})");
    EXPECT_EQ(lines, (Lines{"here 1", "here 2", "here k1", "mobile:k1:N1;I1;7; level:3 value:1.5",
                            "here k2", "mobile:k2:N2;I2;S2; level:0 value:1.23457e+06"}));
    EXPECT_TRUE(device.upThresholdMap_.empty() && device.aiSignalIdMap_.empty())
        << "the identifier form stores nothing";
}

// A null ID counts as missing, just like an absent one. Each gap gets its own line, yet the
// summary line is still printed with empty fields. The scalar "n" prints only its marker.
TEST_F(ThresholdIdentifiers, MissingIdentifiersAreNamedAndLeftEmpty) {
    const Lines lines = PrintIdentifiers(R"({"k": {"ID": null, "x": 1}, "n": 5})");
    EXPECT_EQ(lines,
              (Lines{"here 1", "here 2", "here k", "17 NMAlarmID is missing", "17 ID is missing",
                     "17 SignalNumber is missing", "mobile:k:;;; level:0 value:0", "here n"}));
    // The lookups leave a zero entry in both host tables, only for the object member.
    EXPECT_EQ(device.LevelTable(), (std::map<std::string, int>{{"k", 0}}));
    EXPECT_EQ(device.ValueTable(), (std::map<std::string, float>{{"k", 0.0f}}));
}

// "here 1" is printed even for null, and "here 2" for anything else, so the markers show how far
// the settings were read.
TEST_F(ThresholdIdentifiers, AbsentOrScalarSettingsPrintOnlyTheirMarkers) {
    EXPECT_EQ(PrintIdentifiers("null"), Lines{"here 1"});
    EXPECT_EQ(PrintIdentifiers("5"), (Lines{"here 1", "here 2"}));
    EXPECT_EQ(PrintIdentifiers("\"text\""), (Lines{"here 1", "here 2"}));
    EXPECT_EQ(PrintIdentifiers("{}"), (Lines{"here 1", "here 2"}));
    // One call for each of the four runs: settings without identifiers still reach the host.
    EXPECT_EQ(services.Named("InitSetting").size(), 4u);
}

// In this mode an array is an error, unlike mode 5, where "[1]" just stores nothing. The marker
// "here 0" carries the element's index and shows that the failure comes after the visit has begun.
TEST_F(ThresholdIdentifiers, ArrayFailsWhileItsElementsAreVisited) {
    Json::Value settings = ModeSettings("3");
    settings["thresholdSetting"] = ParseJson(R"([{"ID": "I"}])");
    CoutCapture capture;
    EXPECT_THROW(device.InitSetting(settings), Json::LogicError);
    EXPECT_EQ(capture.Lines(), (Lines{"InitSetting 17 b_mode_:3", "here 1", "here 2", "here 0"}));
    EXPECT_FALSE(HostConfigured());
}
