/*
 * Checks what InitSetting makes of a settings document: how appSetting.b_mode becomes the mode,
 * which step that mode runs, and that the host base is configured after it. The tests pass
 * settings through Configure, then compare the printed lines, the device's maps and record bytes,
 * and the host calls that services recorded. The mode stays in the device between calls, so a test
 * either sets b_mode_ before a call or builds on the mode the previous call left.
 */
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// Printed when no candidate file exists. The second line ends at the colon because there is no
// path to name, and the text holds only for a device with data id 17.
const Lines kNoMapFileLines = {"data_id:17 model:qk52v_dr b ini not found",
                               "parse ini/yaml filename:"};

class SettingsEntry : public ConfigTest {};

// Copies the first four record bytes in native order; memcpy keeps this independent of how the
// record buffer is aligned.
std::uint32_t RecordDataId(const TestableDevice& device) {
    std::uint32_t id = 0;
    std::memcpy(&id, device.RecordBytes(), sizeof id);
    return id;
}

// A "b_mode" value and the mode it selects.
struct ModeCase {
    Json::Value value;
    std::int32_t mode;
};

}  // namespace

TEST_F(SettingsEntry, EmptySettingsRunTheMapFileStepThenTheHostBaseWithoutAModeLine) {
    const Json::Value settings(Json::objectValue);
    services.initSettingResult = false;

    CoutCapture capture;
    EXPECT_FALSE(device.InitSetting(settings)) << "the host base's result is passed through";
    EXPECT_EQ(capture.Lines(), kNoMapFileLines);
    // Without b_mode the mode stays 1, which is why the map file step ran.
    EXPECT_EQ(device.b_mode_, 1);
    ASSERT_EQ(services.Events(), Lines{"InitSetting"});
    EXPECT_EQ(services.Calls()[0].args[0], settings) << "the host base gets the settings unchanged";
}

TEST_F(SettingsEntry, ModeIsReadFromTheTextFormOfBModeAndClampedTo32Bits) {
    const std::int32_t max = std::numeric_limits<std::int32_t>::max();
    const std::int32_t min = std::numeric_limits<std::int32_t>::min();
    // The value is turned into text and read up to the first character that is not part of a whole
    // number. Leading blanks and a sign are accepted, so "  3 modes" gives 3, while "x5" and the
    // text of true start with no digit and give 0. The number 5.9 is read from its text and stops
    // at the point, giving 5.
    const ModeCase cases[] = {
        {"5", 5},
        {"  3 modes", 3},
        {"7x", 7},
        {"+1", 1},
        {"-2", -2},
        {"x5", 0},
        {"", 0},
        {Json::Value(3), 3},
        {Json::Value(5.9), 5},
        {Json::Value(true), 0},
        {"99999999999", max},
        {"-99999999999", min},
    };
    for (const ModeCase& c : cases) {
        Json::Value settings;
        settings["appSetting"]["b_mode"] = c.value;
        // Keeps the mode of the previous case from passing for this one. The "+1" case ends at
        // this same value, so there only the mode line shows that the text was read.
        device.b_mode_ = 1;
        const Lines lines = Configure(settings);
        SCOPED_TRACE(c.value.toStyledString());
        EXPECT_EQ(device.b_mode_, c.mode);
        ASSERT_FALSE(lines.empty());
        // Only the first line is compared, because a mode with a step, such as 3, can print more
        // after it.
        EXPECT_EQ(lines[0], "InitSetting 17 b_mode_:" + std::to_string(c.mode));
    }
}

TEST_F(SettingsEntry, ModeWithoutAStepRunsNoStepButStillConfiguresTheHostBase) {
    for (const char* mode : {"0", "2", "4", "6", "letters"}) {
        services.Clear();
        const Lines lines = Configure(ModeSettings(mode));
        SCOPED_TRACE(mode);
        EXPECT_EQ(lines.size(), 1u) << "only the mode line";
        EXPECT_TRUE(HostConfigured());
    }
}

TEST_F(SettingsEntry, UnreadableAppSettingOrBModeKeepsTheModeAndPrintsNoModeLine) {
    const char* const texts[] = {
        R"({"appSetting": "5"})",
        R"({"appSetting": [5]})",
        R"({"appSetting": null})",
        R"({"appSetting": {}})",
        R"({"appSetting": {"b_mode": null}})",
        R"({"other": {"b_mode": "5"}})",
    };
    for (const char* text : texts) {
        // Some of these texts hold a 5 of their own, so an unchanged mode does not prove that the
        // text was ignored; the missing mode line does.
        device.b_mode_ = 5;
        const Lines lines = Configure(ParseJson(text));
        SCOPED_TRACE(text);
        EXPECT_EQ(device.b_mode_, 5);
        for (const std::string& line : lines)
            EXPECT_EQ(line.rfind("InitSetting", 0), std::string::npos);
    }
}

TEST_F(SettingsEntry, BModeWithoutATextFormFailsBeforeTheModeChanges) {
    for (const char* text :
         {R"({"appSetting": {"b_mode": {"v": 5}}})", R"({"appSetting": {"b_mode": [5]}})"}) {
        device.b_mode_ = 3;
        CoutCapture capture;
        // A JSON object or array cannot be converted to text, and jsoncpp throws. The exception
        // leaves InitSetting before the mode line and the host base.
        EXPECT_THROW(device.InitSetting(ParseJson(text)), Json::LogicError) << text;
        EXPECT_EQ(device.b_mode_, 3);
        EXPECT_TRUE(capture.Text().empty());
        EXPECT_FALSE(HostConfigured());
    }
}

TEST_F(SettingsEntry, RecordHeadHoldsTheDataIdAfterEveryCall) {
    for (unsigned int id : {17u, 4000000000u, 0u}) {
        device.SetDataId(id);
        Configure(ModeSettings("0"));
        EXPECT_EQ(RecordDataId(device), id);
        EXPECT_EQ(device.data_.data_id, id);
    }
}

TEST_F(SettingsEntry, ModeLineNamesTheDataId) {
    // An id above 2147483647 would print as a negative number if it were handled as signed. Mode 9
    // has no step, so the mode line stands alone.
    device.SetDataId(4000000000u);
    EXPECT_EQ(Configure(ModeSettings("9")), Lines{"InitSetting 4000000000 b_mode_:9"});
}

TEST_F(SettingsEntry, LaterCallsWithoutBModeRunTheStepOfTheModeInForce) {
    Json::Value thresholds = ModeSettings("5");
    thresholds["thresholdSetting"]["v"] = ParseJson(
        R"({"ID": "T", "SignalName": "环境温度", "UpValue": "30", "UpReconverValue": "28",
            "UpAlarmLevel": "1"})");
    EXPECT_EQ(Configure(thresholds), Lines{"InitSetting 17 b_mode_:5"});
    ASSERT_EQ(device.upThresholdMap_.size(), 1u);

    // Mode 5 again: the maps are rebuilt from these settings, which hold none.
    EXPECT_EQ(Configure(Json::Value(Json::objectValue)), Lines{});
    EXPECT_EQ(device.b_mode_, 5);
    EXPECT_TRUE(device.upThresholdMap_.empty());

    Configure(thresholds);
    ASSERT_EQ(device.upThresholdMap_.size(), 1u);

    // Mode 1 loads the map file and leaves the threshold maps alone.
    workDir.Write("ini/qk52v_dr.yaml", "AI:\n  环境温度: 123456789,温度\n");
    Lines lines = Configure(ModeSettings("1"));
    EXPECT_EQ(lines,
              (Lines{"InitSetting 17 b_mode_:1", "parse ini/yaml filename:./ini/qk52v_dr.yaml",
                     "AI 17", "first:环境温度 second:123456789 name:温度"}));
    EXPECT_EQ(device.upThresholdMap_.size(), 1u);

    // A mapped signal that the document holds as text is named once, at loading.
    workDir.Write("ini/qk52v_dr.yaml",
                  "AI:\n  环境温度: 123456789,温度\n  系统总告警状态: 223456789,总告警\n"
                  "  AlertArray: 323456789,告警\n  更新时间: 12,时间\n");
    lines = Configure(ModeSettings("1"));
    // The last two lines follow the byte order of the names, not the order in the file, so
    // AlertArray comes first.
    const Lines named(lines.end() - 2, lines.end());
    EXPECT_EQ(named, (Lines{"signal AlertArray id 323456789 is not a number: no threshold or "
                            "report check",
                            "signal 系统总告警状态 id 223456789 is not a number: no threshold or "
                            "report check"}));

    // Mode 3 prints the identifier form and keeps both kinds of maps.
    lines = Configure(ModeSettings("3"));
    EXPECT_EQ(lines, (Lines{"InitSetting 17 b_mode_:3", "here 1"}));
    // The three new names plus 环境温度, whose entry was already there from the load before.
    EXPECT_EQ(device.aiSignalIdMap_.size(), 4u);
    EXPECT_EQ(device.upThresholdMap_.size(), 1u);

    lines = Configure(Json::Value(Json::objectValue));
    EXPECT_EQ(lines, Lines{"here 1"}) << "mode 3 stays in force";
    // Counts the seven Configure calls of this test; services is not cleared between them.
    EXPECT_EQ(services.Named("InitSetting").size(), 7u) << "the host base is configured every time";
}
