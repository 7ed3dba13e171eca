// The settings file: the analogue report settings and the signal map the device reads.
#include <gtest/gtest.h>

#include "tests/support/e2e_support.h"
#include "tools/common/command_line.h"
#include "tools/common/json_file.h"
#include "tools/drvhost/config/host_settings.h"

namespace e2e {
namespace {

// One well-formed entry is read back field by field, then a table of entries with a single bad
// field each shows that a wrong type or range is refused instead of converted.
TEST(HostSettingsFile, FillsAnalogueReportSettingsByFieldName) {
    Json::Value root;
    root["appSetting"]["b_mode"] = "1";
    Json::Value& ao = root["aoSetting"]["052106061"];
    ao["absEnabled"] = true;
    ao["absThreshold"] = 2.5;
    ao["percentEnabled"] = false;
    // A JSON integer is accepted where the setting is a float: 10 here and 220 below are read back
    // as 10.0f and 220.0f.
    ao["percentThreshold"] = 10;
    ao["periodEnabled"] = true;
    ao["periodMinutes"] = 0.5;
    ao["lastReportTime"] = 1700000000;
    ao["lastReportValue"] = 220;
    const auto settings = drvhost::ParseHostSettings(root, "s.json");
    EXPECT_EQ(settings.device, root);  // handed on whole
    // ASSERT stops the test here if the entry is missing, because at() on the next line would
    // otherwise throw and hide the real failure.
    ASSERT_EQ(settings.aoSettings.count("052106061"), 1u);
    const auto& s = settings.aoSettings.at("052106061");
    EXPECT_TRUE(s.absEnabled);
    EXPECT_FLOAT_EQ(s.absThreshold, 2.5f);
    EXPECT_FALSE(s.percentEnabled);
    EXPECT_FLOAT_EQ(s.percentThreshold, 10.0f);
    EXPECT_TRUE(s.periodEnabled);
    EXPECT_FLOAT_EQ(s.periodMinutes, 0.5f);
    EXPECT_EQ(s.lastReportTime, 1700000000u);
    EXPECT_FLOAT_EQ(s.lastReportValue, 220.0f);

    // Each row gives a field, a value it must refuse and the text the error must contain. Near
    // misses count as wrong: the integer 1 is no boolean and the string "2" is no number.
    const struct {
        const char* field;
        Json::Value value;
        const char* message;
    } kBad[] = {{"absEnabled", 1, "absEnabled must be true or false"},
                {"absThreshold", "2", "absThreshold must be a number"},
                {"lastReportTime", -1, "lastReportTime must be seconds since the epoch"},
                // Beyond the signed 64-bit range, where jsoncpp's reading throws.
                {"lastReportTime", Json::UInt64(18446744073709551615ULL),
                 "lastReportTime must be seconds since the epoch"}};
    for (const auto& bad : kBad) {
        // Built anew for each row, so a bad value from an earlier row can't be what raises the
        // error.
        Json::Value broken;
        broken["aoSetting"]["x"][bad.field] = bad.value;
        // EXPECT_THROW checks only the exception's type, so the message is checked in an inner
        // handler that then passes the exception on.
        EXPECT_THROW(
            {
                try {
                    drvhost::ParseHostSettings(broken, "s.json");
                } catch (const tools::UsageError& error) {
                    // A substring match, which leaves the parser free to put context such as the
                    // file name around the message.
                    EXPECT_NE(std::string(error.what()).find(bad.message), std::string::npos);
                    // Without this rethrow the statement would end normally and EXPECT_THROW would
                    // report that nothing was thrown.
                    throw;
                }
            },
            tools::UsageError);
    }
}

TEST(HostSettingsFile, FindsTheSignalMapTheDeviceReads) {
    TempDir dir;
    // An object without appSetting counts as mode 1, the default.
    Json::Value modeOne(Json::objectValue);
    EXPECT_EQ(drvhost::SignalMapFile(modeOne, dir.Path(), 5, "qk52v_dr"), "");
    const char* const kInOrderOfPreference[] = {"ini/vizudu/qk52v_dr.ini",
                                                "ini/vizudu/qk52v_dr.yaml",
                                                "ini/vizudu/5.ini",
                                                "ini/vizudu/5.yaml",
                                                "ini/qk52v_dr.ini",
                                                "ini/qk52v_dr.yaml",
                                                "ini/5.ini",
                                                "ini/5.yaml"};
    // Files pile up, since none is removed between rounds, and each new one must win over those
    // before it. The list therefore runs from the weakest candidate to the strongest:
    // ini/vizudu/5.yaml gives way to ini/qk52v_dr.ini, and that in turn to ini/5.ini. A new
    // candidate has to be inserted at its rank.
    for (const char* file : kInOrderOfPreference) {
        WriteText(dir / file, "");
        EXPECT_EQ(drvhost::SignalMapFile(modeOne, dir.Path(), 5, "qk52v_dr"), dir / file);
    }
    // All eight files are still on disk at this point, so only the mode can change the outcome.
    Json::Value modeFive;
    modeFive["appSetting"]["b_mode"] = "5";
    EXPECT_EQ(drvhost::SignalMapFile(modeFive, dir.Path(), 5, "qk52v_dr"), "");
}

// A key nothing reads is named, one line each, and the settings still load.
TEST(HostSettingsFile, NamesEachKeyThatNoModeReads) {
    const auto unread = [](const std::string& text) {
        return drvhost::ParseHostSettings(tools::ParseJsonText("settings", "s.json", text),
                                          "s.json")
            .unread;
    };
    EXPECT_TRUE(unread("{}").empty());
    // Entry "b" is the number 7, not an object; it has no keys to check and adds no line.
    EXPECT_TRUE(unread(R"({"appSetting": {"b_mode": "5"}, "aoSetting": {},
        "mqtt": {"prefix": "p"}, "thresholdSetting": {"a": {"ID": "1", "SignalName": "Ua",
        "NMAlarmID": "2", "SignalNumber": "3", "Low2Value": "1", "Low2ReconverValue": "2",
        "Low2AlarmLevel": "3"}, "b": 7}})")
                    .empty());
    // One unknown key at each of three depths: the top level, appSetting and a threshold entry.
    // The valid neighbours b_mode and ID must stay unmentioned, as must the entry's own name "Ua",
    // which is free to choose.
    const auto lines = unread(R"({"appSetting": {"b_mod": "5", "b_mode": "1"},
        "thresholdSettings": {}, "thresholdSetting": {"Ua": {"ID": "1", "UpAlarmLevl": "2"}}})");
    // Comparing whole vectors fixes the order of the lines as well as their text: top level first,
    // then appSetting, then the threshold entries. The known keys inside each line are listed in
    // byte order, so "Low2Value" comes before "LowAlarmLevel".
    const std::vector<std::string> kExpected = {
        "settings file s.json: key \"thresholdSettings\" is read by no mode of the device: "
        "ignored (keys: aoSetting, appSetting, mqtt, thresholdSetting)",
        "settings file s.json: appSetting key \"b_mod\" is read by no mode of the device: "
        "ignored (its keys: b_mode)",
        "settings file s.json: thresholdSetting \"Ua\" key \"UpAlarmLevl\" is read by no mode "
        "of the device: ignored (its keys: ID, Low2AlarmLevel, Low2ReconverValue, Low2Value, "
        "LowAlarmLevel, LowReconverValue, LowValue, NMAlarmID, SignalName, SignalNumber, "
        "Up2AlarmLevel, Up2ReconverValue, Up2Value, UpAlarmLevel, UpReconverValue, UpValue)"};
    EXPECT_EQ(lines, kExpected);
}

// The device would raise nothing: said once at start and kept in its health.
TEST(HostSettingsFile, NamesWhatTheDeviceGoesWithoutForItsAlarms) {
    const auto parse = [](const std::string& text) {
        return tools::ParseJsonText("settings", "s.json", text);
    };
    // The /w in this text is the base directory that the loop at the end passes in.
    const std::string kNoMap = "no signal map under /w/ini/: per-signal alarms and reports are off";
    const std::string kNoThreshold =
        "no complete thresholdSetting entry in mode 5: threshold alarms are off";
    // A complete set of upper-limit keys without braces, spliced into several rows so that the ID,
    // the signal name or a broken neighbour is all that differs between them.
    const std::string kUp = R"("UpValue": "250", "UpReconverValue": "245", "UpAlarmLevel": "2")";
    // The map column is the path of the signal map already found. It matters in mode 1 only, while
    // mode 5 looks for at least one complete threshold entry: an ID, a signal name and a full
    // value, recover value and level set. With "a" set to 7 and "b" complete, "b" is enough and no
    // warning is due. A Low2 set serves as well as an Up set, and numbers serve as well as
    // strings.
    const struct {
        const char* what;
        std::string settings;
        std::string map;
        std::string warning;
    } kCases[] = {
        {"mode 1 by default, no map", "{}", "", kNoMap},
        {"mode 1 given, no map", R"({"appSetting": {"b_mode": "1"}})", "", kNoMap},
        {"mode 1 with a map", "{}", "/w/ini/5.yaml", ""},
        {"mode 3 reads no map", R"({"appSetting": {"b_mode": 3}})", "", ""},
        {"mode 0 from letters", R"({"appSetting": {"b_mode": "x"}})", "", ""},
        {"mode 5 without thresholdSetting", R"({"appSetting": {"b_mode": "5"}})", "", kNoThreshold},
        {"mode 5 with an empty thresholdSetting",
         R"({"appSetting": {"b_mode": "5"}, "thresholdSetting": {}})", "", kNoThreshold},
        {"mode 5, thresholdSetting an array",
         R"({"appSetting": {"b_mode": "5"}, "thresholdSetting": [{"ID": "1"}]})", "", kNoThreshold},
        {"mode 5, an entry without its level",
         R"({"appSetting": {"b_mode": "5"}, "thresholdSetting": {"a": {"ID": "1",
            "SignalName": "Ua", "UpValue": "250", "UpReconverValue": "245"}}})",
         "", kNoThreshold},
        {"mode 5, an entry with an empty ID",
         R"({"appSetting": {"b_mode": "5"}, "thresholdSetting": {"a": {"ID": "",
            "SignalName": "Ua", )" +
             kUp + "}}}",
         "", kNoThreshold},
        {"mode 5, an entry without its signal name",
         R"({"appSetting": {"b_mode": "5"}, "thresholdSetting": {"a": {"ID": "1", )" + kUp + "}}}",
         "", kNoThreshold},
        {"mode 5, one complete entry beside a broken one",
         R"({"appSetting": {"b_mode": "5"}, "thresholdSetting": {"a": 7, "b": {"ID": "1",
            "SignalName": "Ua", )" +
             kUp + "}}}",
         "", ""},
        {"mode 5, numbers as values",
         R"({"appSetting": {"b_mode": 5}, "thresholdSetting": {"a": {"ID": 1,
            "SignalName": "Ua", "Low2Value": 1, "Low2ReconverValue": 2, "Low2AlarmLevel": 3}}})",
         "", ""},
    };
    for (const auto& c : kCases) {
        // The row's description is streamed in because all rows share this one line, and a failure
        // would otherwise not say which case broke.
        EXPECT_EQ(drvhost::MissingAlarmSource(parse(c.settings), "/w", c.map), c.warning) << c.what;
    }
}

}  // namespace
}  // namespace e2e
