// The names a site file gives its devices, where people read them: every
// console line about a device (its alarms, its cycles) and every line the
// device writes into the events file name it.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/e2e_support.h"

namespace e2e {
namespace {

TEST(SiteNames, ConsoleAndEventsLinesNameTheDevice) {
    TempDir dir;
    WriteText(dir / "work/ini/4711.ini",
              "[AI]\n"
              "A路进线-A相电压=052100060,A路进线-A相电压\n"
              "[ALARM]\n"
              "系统总告警=052106031\n"
              "A路进线总开关分闸=052106051\n");
    // Feed A's main breaker open from the first cycle on.
    WriteText(dir / "scenario.json", R"({"4097": 3, "4100": 1})");
    Simulator simulator(dir, {"--static", "--registers", dir / "scenario.json"});
    const std::string site =
        "site: north\nlines:\n  - port: " + simulator.Port() +
        "\n    name: hall\n    timeout: 300\n    devices:\n      - plugin: " + QK_PLUGIN_PATH +
        "\n        slave: 1\n        dataId: 4711\n        name: bay1-pdu\n"
        "        workdir: " +
        (dir / "work") + "\n        interval: 0.05\n";
    const HostRun run = RunSite(dir, site, {"--cycles", "2"});
    ASSERT_EQ(run.status, 0) << run.err;

    const std::vector<std::string> lines = Lines(run.err);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "drvhost: alarm raised on bay1-pdu: A路进线总开关分闸 [052106051]"),
              1)
        << run.err;
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("bay1-pdu: slave 1 data id 4711 online: cycle 2 in ", 0) == 0;
    })) << run.err;
    ASSERT_FALSE(run.events.empty());
    int alarms = 0;
    for (const Json::Value& event : run.events) {
        EXPECT_EQ(event["dataId"], 4711) << event.toStyledString();
        EXPECT_EQ(event["device"], "bay1-pdu") << event.toStyledString();
        if (event["event"] == "CheckThresholdBool") ++alarms;
    }
    EXPECT_GE(alarms, 2);
}

}  // namespace
}  // namespace e2e
