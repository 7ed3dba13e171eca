// The retained last picture is whole and costly, so it goes with a run's
// first points and then at most every 30 s, and only when points went out
// since; state texts and alarms that change wait for it too.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/temp_dir.h"
#include "tools/drvhost/publish/publisher.h"

namespace drvhost {
namespace last_picture_test {

DevicePoints Cycle(std::uint64_t seq, std::int64_t second, double voltage, const char* breaker,
                   bool alarm) {
    Json::Value document(Json::objectValue);
    document["ua"] = voltage;
    document["breaker"] = breaker;
    document[kAlarmObject]["trip"] = alarm;
    return BuildPoints(std::make_shared<const Json::Value>(document), MemberDescription(), 3, seq,
                       second);
}

TEST(LastPicture, GoesFirstThenEveryThirtySecondsWhenPointsWentOutSince) {
    test_support::TempDir dir;
    MqttSettings settings;
    settings.brokers.push_back(MqttBroker{"127.0.0.1", 1});  // nobody listens: all stays staged
    settings.prefix = "site";
    Publisher publisher(settings, MemberDescription(), 3, dir / "history.db",
                        [](const std::string&) {});
    const std::int64_t start = 1798923020;
    // What each cycle adds to the outbox: its points message, and the last
    // picture when it is due (the first cycle also stages the state online).
    const struct {
        const char* what;
        std::int64_t second;
        double voltage;
        const char* breaker;
        bool alarm;
        std::size_t staged;
    } kCycles[] = {
        {"first cycle: state, points, picture", 0, 230, "closed", false, 3},
        {"a voltage past its band: points only", 5, 240, "closed", false, 1},
        {"nothing moved: nothing", 6, 240, "closed", false, 0},
        {"the breaker opens: points only", 7, 240, "open", false, 1},
        {"a voltage again, soon after: points only", 8, 250, "open", false, 1},
        {"an alarm is raised: points only", 9, 250, "open", true, 1},
        {"30 s after the last picture, with points since: both", 30, 260, "open", true, 2},
        {"40 s: nothing moved, no picture either", 40, 260, "open", true, 0},
        {"70 s: points (heartbeat), and the picture", 70, 260, "open", true, 2},
    };
    std::uint64_t seq = 0;
    for (const auto& c : kCycles) {
        const std::size_t before = publisher.Staged();
        publisher.Completing(Cycle(++seq, start + c.second, c.voltage, c.breaker, c.alarm), "");
        EXPECT_EQ(publisher.Staged() - before, c.staged) << c.what;
    }
}

}  // namespace last_picture_test
}  // namespace drvhost
