// The alarm path from registers to host calls, once per mode: configured from
// the example files, fed six replies, checked against hand-computed calls.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/date_time/posix_time/ptime.hpp>

#include "config_fixture.h"

namespace {

using Events = std::vector<std::string>;

class AlarmPath : public ConfigTest {
protected:
    // Runs a cycle that rebuilds the document even within the same second.
    std::string Cycle() {
        device.jsonDataTime_ = boost::posix_time::ptime();
        services.Clear();
        return RunCycle(registers);
    }

    std::vector<host::RecordedCall> Named(const char* event) const { return services.Named(event); }

    // Events without the six reads, which every cycle starts with.
    Events EventsAfterReads() const {
        Events events = services.Events();
        EXPECT_EQ(Events(events.begin(), events.begin() + 6), Events(6, "read"));
        return Events(events.begin() + 6, events.end());
    }

    DeviceRegisters registers = NominalRegisters();
};

}  // namespace

TEST_F(AlarmPath, ModeOneReportsTheFixedAlarmsThenEverySignalOfTheExampleMap) {
    workDir.Write("ini/qk52v_dr.yaml", ExampleMap("qk52v_dr.yaml"));
    workDir.Write("ini/qk52v_dr.ini", ExampleMap("qk52v_dr.ini"));
    const auto lines = Configure(ExampleSettings("settings-mode1.json"));
    EXPECT_EQ(lines.at(1), "parse ini/yaml filename:./ini/qk52v_dr.yaml");

    SMDVDevice::BAOSetting band;
    band.absEnabled = true;
    band.absThreshold = 2;
    band.lastReportValue = 220;
    device.AoSettings()["052600061"] = band;  // template for feed A phase A voltage
    band.lastReportValue = 20;
    device.AoSettings()["052100490"] = band;  // the temperature's own setting

    registers.Set32(6, 22150);  // feed A phase A: 221.5 V, inside the band
    registers[4245] = 253;      // 25.3 degrees, beyond the band
    registers[4093] = 1;        // feed A surge-protector switch alarm
    registers[4096] = 2;        // system alarm word without alarm
    registers[4097] = 3;        // feed A breaker open
    registers[4099] = 1;        // feed B breaker alarm
    const std::string printed = Cycle();

    // Nine fixed alarms, numbered 1 to 9, active where the words say so.
    const auto alarms = Named("CheckThresholdBool");
    ASSERT_EQ(alarms.size(), 9u);
    const bool active[] = {true, false, false, false, true, false, true, false, false};
    for (std::size_t i = 0; i < 9; ++i) {
        const std::string id = "0523000" + std::to_string(i + 1) + "1";
        EXPECT_EQ(alarms[i].args[1].asString(), id);
        EXPECT_EQ(alarms[i].args[2].asString(), id);
        EXPECT_EQ(alarms[i].args[5].asBool(), active[i]) << alarms[i].args[3].asString();
        EXPECT_EQ(alarms[i].args[6].asInt(), static_cast<int>(i + 1));
    }

    // Then 54 threshold checks in byte order of the signal names.
    const auto checks = Named("CheckThreshold");
    ASSERT_EQ(checks.size(), 54u);
    EXPECT_EQ(checks.front().args, ParseJson(R"(["052600091", "A路进线-AB线电压", 380.0, 1])"));
    EXPECT_EQ(checks.back().args, ParseJson(R"(["052600021", "系统软件版本号", 0.0, 1])"));
    for (std::size_t i = 1; i < checks.size(); ++i) {
        EXPECT_LT(checks[i - 1].args[1].asString(), checks[i].args[1].asString());
    }

    // One report: the temperature; the voltage stays inside the band it copied.
    const auto reports = Named("CheckAOReport");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].args[0].asString(), "052100490");
    EXPECT_EQ(reports[0].args[1].asFloat(), 25.3f);
    EXPECT_EQ(device.AoSettings().at("052100060").lastReportValue, 220.0f);

    Events expected = {"SendSP", "Reset"};
    expected.insert(expected.end(), 9, "CheckThresholdBool");
    expected.insert(expected.end(), 54, "CheckThreshold");
    const Events events = EventsAfterReads();
    std::size_t temperature = 0;
    for (std::size_t i = 0; i < checks.size(); ++i) {
        if (checks[i].args[1].asString() == "环境温度") temperature = i;
    }
    EXPECT_EQ(checks[temperature].args,
              ParseJson(R"(["052600491", "环境温度", 25.299999237060547, 1])"));
    expected.insert(expected.begin() + 2 + 9 + temperature + 1, "CheckAOReport");
    expected.push_back("DoBatchCheckThreshold");
    expected.push_back("SaveDeviceHistory");
    EXPECT_EQ(events, expected);
    EXPECT_NE(printed.find("rvSize is 0\n"), std::string::npos);
}

TEST_F(AlarmPath, ModeFiveRaisesHoldsAndClearsTheExampleThresholds) {
    EXPECT_EQ(Configure(ExampleSettings("settings-mode5.json")),
              Events{"InitSetting 17 b_mode_:5"});

    registers.Set32(6, 25400);  // feed A phase A: 254 V, above 253
    registers.Set32(74, 4940);  // feed B: 49.4 Hz, below 49.5
    registers[4245] = 460;      // 46 degrees, above 35 and 45
    Cycle();
    auto calls = Named("CheckThresholdBool");
    ASSERT_EQ(calls.size(), 21u + 1u + 21u) << "up, up2 and low maps; low2 is empty";
    std::vector<std::string> raised;
    for (const auto& call : calls) {
        if (call.args[5].asBool())
            raised.push_back(call.args[2].asString() + " " + call.args[4].asString());
    }
    EXPECT_EQ(raised, (std::vector<std::string>{
                          "052100060001 当前值254高于阈值:253",
                          "052100490001 当前值46高于阈值:35",
                          "052100490002 当前值46高于阈值:45",
                          "052100270003 当前值49.4000015低于阈值:49.5",
                      }));
    EXPECT_EQ(calls[1].args, ParseJson(R"([2, "A路进线-A相电压", "052100060001", "254",
                                         "当前值254高于阈值:253", true, 1])"));
    EXPECT_EQ(EventsAfterReads().front(), "SendSP");
    EXPECT_TRUE(Named("CheckThreshold").empty());

    // 250 V holds the alarm above the recovery value 248; 248 clears it.
    const char* const expected[][2] = {{"250", "当前值250高于阈值:253"}, {"248", ""}};
    for (const auto& [value, description] : expected) {
        registers.Set32(6, static_cast<std::uint32_t>(std::stoi(value) * 100));
        Cycle();
        calls = Named("CheckThresholdBool");
        ASSERT_EQ(calls.size(), 43u);
        EXPECT_EQ(calls[1].args[3].asString(), value);
        EXPECT_EQ(calls[1].args[4].asString(), description);
        EXPECT_EQ(calls[1].args[5].asBool(), *description != '\0');
    }
}

TEST_F(AlarmPath, ModeThreePrintsTheIdentifiersAndCyclesWithoutChecks) {
    Json::Value settings = ParseJson(R"({"appSetting": {"b_mode": "3"}, "thresholdSetting":
        {"A路进线-A相电压": {"NMAlarmID": "N1", "ID": "052100060", "SignalNumber": "1"}}})");
    device.LevelTable()["A路进线-A相电压"] = 2;
    device.ValueTable()["A路进线-A相电压"] = 253.5f;
    EXPECT_EQ(Configure(settings),
              (Events{"InitSetting 17 b_mode_:3", "here 1", "here 2", "here A路进线-A相电压",
                      "mobile:A路进线-A相电压:N1;052100060;1; level:2 value:253.5"}));

    registers[4097] = 1;
    const std::string printed = Cycle();
    EXPECT_EQ(EventsAfterReads(),
              (Events{"SendSP", "Reset", "DoBatchCheckThreshold", "SaveDeviceHistory"}));
    EXPECT_EQ(printed, "rvSize is 0\n");
    const std::vector<unsigned char> sent = Named("SendSP").at(0).bytes;
    ASSERT_EQ(sent.size(), 221u);
    EXPECT_EQ(sent[0], 17) << "the data id heads the record";
    EXPECT_EQ(sent[206], 1) << "feed A breaker word";
    EXPECT_TRUE(device.jsonData_.isNull()) << "no document in mode 3";
}
