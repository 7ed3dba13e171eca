// The console's view of a completed cycle.
#include <gtest/gtest.h>

#include "tools/drvhost/report/alarm_board.h"
#include "tools/drvhost/report/console_view.h"

namespace e2e {
namespace {

// Builds documents by hand and checks the text CycleView makes of them. The first test looks for
// pieces of the view, so the rest of its layout may change without breaking it. The second
// compares the whole first line, because there the time must come out exactly.
TEST(ConsoleView, ShowsBothFeedsClimateStatesAndAlarms) {
    Json::Value document;
    document["A路进线-电压线频率"] = 50.0;
    // Only phase A has a voltage, so the other two phases must show as dashes: "U 230.1 - - V".
    document["A路进线-A相电压"] = 230.12;
    document["B路进线-合相有功功率"] = -2549.0;
    document["B路进线-合相功率因数"] = -0.95;
    document["环境温度"] = 25.0;
    document["A路进线总开关状态"] = "分闸";
    document["更新时间"] = "2024-3-5 7:8:9";
    const std::vector<drvhost::AlarmReport> active{
        {2, "id", "id", "A路进线总开关分闸", "A路进线总开关分闸", true}};
    // The two durations are in seconds and shown in milliseconds: 0.048125 becomes 48.125 ms and
    // 0.0505 becomes 50.500 ms.
    const std::string view = drvhost::CycleView(4, 6, 0.048125, 0.0505, document, active);
    for (const char* piece :
         {"cycle 4: 6 requests in 48.125 ms, done in 50.500 ms, time 2024-03-05 07:08:09",
          "A  50.00 Hz  U 230.1 - - V", "(-2549) W", "(-0.950)", "25.0 °C  - %",
          "A路进线总开关状态 分闸", "alarms:\n    A路进线总开关分闸 [id]"}) {
        EXPECT_NE(view.find(piece), std::string::npos) << piece << "\n" << view;
    }
    // A null document and an empty alarm list must still give a view, with the absence of alarms
    // said outright.
    EXPECT_NE(drvhost::CycleView(1, 6, 0, 0, Json::Value(), {}).find("alarms: none"),
              std::string::npos);
}

// The console pads the device's time text (the document itself keeps it as
// the device wrote it); text that is no such time is shown as it is.
TEST(ConsoleView, PadsTheDevicesTimeAndShowsOtherTextAsItIs) {
    const struct {
        const char* written;  // by the device
        const char* shown;
    } kCases[] = {
        {"2024-3-5 7:8:9", "2024-03-05 07:08:09"},
        {"2024-12-31 16:3:3", "2024-12-31 16:03:03"},
        {"2024-12-31 23:59:59", "2024-12-31 23:59:59"},
        {"0-0-0 0:0:0", "0000-00-00 00:00:00"},
        {"2024-3-5", "2024-3-5"},
        {"2024-3-5 7:8:9 ", "2024-3-5 7:8:9 "},
        {"2024-3-5T7:8:9", "2024-3-5T7:8:9"},
        {"20245-3-5 7:8:9", "20245-3-5 7:8:9"},
        {"soon", "soon"},
    };
    for (const auto& c : kCases) {
        Json::Value document;
        document["更新时间"] = c.written;
        const std::string view = drvhost::CycleView(1, 6, 0, 0, document, {});
        // The time ends the first line, so an exact match also catches a trailing space lost from
        // "2024-3-5 7:8:9 ".
        const std::string head = view.substr(0, view.find('\n'));
        EXPECT_EQ(head,
                  std::string("cycle 1: 6 requests in 0.000 ms, done in 0.000 ms, time ") + c.shown)
            << c.written;
    }
}

}  // namespace
}  // namespace e2e
