// Which health messages are due, at times the test sets: a change sends at
// once, the interval sends again, nothing goes twice, and each line's thread
// gets its own line's messages.
#include <gtest/gtest.h>

#include <functional>

#include "tools/drvhost/publish/health_payload.h"
#include "tools/drvhost/publish/health_schedule.h"

namespace drvhost {
namespace {

// Line 0 "bay1" with devices 17 and 18; line 1 "bay2" with device 19.
HealthSnapshot Site() {
    HealthSnapshot snapshot;
    snapshot.lines.resize(2);
    snapshot.lines[0].name = "bay1";
    snapshot.lines[1].name = "bay2";
    // The first pair is spelled out to give the list its element type; the other two are converted
    // to it.
    for (const auto& [dataId, line] :
         {std::pair<std::uint32_t, std::size_t>{17, 0}, {18, 0}, {19, 1}}) {
        DeviceHealth device;
        device.dataId = dataId;
        device.line = line;
        // All devices start online and without failures, so the steps below can make one fail and
        // come back.
        device.online = true;
        snapshot.devices.push_back(device);
    }
    return snapshot;
}

// Builds the payload a topic should carry straight from the snapshot, without the schedule, so a
// message paired with the wrong device or line shows up as a difference.
std::string PayloadOf(const HealthSnapshot& snapshot, const std::string& topic) {
    if (topic == "p/health") return RunHealthPayload(snapshot);
    if (topic == "p/line/bay1/health") return LineHealthPayload(snapshot, 0);
    if (topic == "p/line/bay2/health") return LineHealthPayload(snapshot, 1);
    for (std::size_t k = 0; k < snapshot.devices.size(); ++k) {
        if (topic == "p/" + std::to_string(snapshot.devices[k].dataId) + "/health") {
            return DeviceHealthPayload(snapshot, k);
        }
    }
    // No payload equals this text, so an unexpected topic fails the comparison and is named by it.
    return "no such topic";
}

TEST(HealthSchedule, SendsOnChangeAndAfterTheInterval) {
    using Change = std::function<void(HealthSnapshot&)>;
    const Change same = [](HealthSnapshot&) {};
    const struct {
        const char* what;
        std::int64_t now;
        std::size_t line;
        Change change;
        std::vector<std::string> topics;
    } kSteps[] = {
        {"the first turn sends all of its line and the run",
         1000,
         0,
         same,
         {"p/17/health", "p/18/health", "p/line/bay1/health", "p/health"}},
        {"nothing twice", 1000, 0, same, {}},
        {"nothing before the interval", 1059, 0, same, {}},
        {"a failure counts",
         1010,
         0,
         [](HealthSnapshot& s) { s.devices[0].consecutiveFailures = 1; },
         {"p/17/health"}},
        {"a failure that stays the same does not",
         1011,
         0,
         [](HealthSnapshot& s) { s.devices[0].cyclesFailed = 9; },
         {}},
        {"the wire alone does not",
         1012,
         0,
         [](HealthSnapshot& s) {
             // These change the line's payload but do not make it due. The new values travel with
             // the next message, the one sent when the port closes at 1040.
             s.lines[0].exchanges = 50;
             s.lines[0].busyShare = 0.5;
         },
         {}},
        {"offline",
         1020,
         0,
         [](HealthSnapshot& s) {
             // Two fields change at once, yet one message goes. The run's count of online devices
             // changes as well, but its message still waits for the interval.
             s.devices[0].online = false;
             s.devices[0].consecutiveFailures = 2;
         },
         {"p/17/health"}},
        {"the device comes back",
         1030,
         0,
         [](HealthSnapshot& s) {
             // This send at 1030 restarts the device's own interval, so it is due again at 1090,
             // while the run, last sent at 1000, is due at 1060.
             s.devices[0].online = true;
             s.devices[0].consecutiveFailures = 0;
         },
         {"p/17/health"}},
        {"the port closes",
         1040,
         0,
         [](HealthSnapshot& s) { s.lines[0].portWaiting = true; },
         {"p/line/bay1/health"}},
        {"the other line's first turn: its own and nothing of the first",
         1041,
         1,
         [](HealthSnapshot& s) { s.devices[1].consecutiveFailures = 5; },
         {"p/19/health", "p/line/bay2/health"}},
        {"the first line sees its device's change", 1042, 0, same, {"p/18/health"}},
        {"the interval since the first turn", 1060, 0, same, {"p/health"}},
        {"the interval since the device came back", 1090, 0, same, {"p/17/health"}},
        {"the interval since the port closed", 1100, 0, same, {"p/line/bay1/health"}},
        {"the interval since the device's change", 1102, 0, same, {"p/18/health"}},
        {"a clock set back sends again",
         900,
         1,
         same,
         {"p/19/health", "p/line/bay2/health", "p/health"}},
    };
    HealthSchedule schedule("p", 60);
    HealthSnapshot snapshot = Site();
    for (const auto& step : kSteps) {
        step.change(snapshot);
        // One schedule serves both lines and remembers what it sent, so this call alters what
        // later steps get.
        const std::vector<HealthMessage> due = schedule.Due(snapshot, step.line, step.now);
        std::vector<std::string> topics;
        for (const HealthMessage& message : due) {
            topics.push_back(message.topic);
            // Compared with the snapshot as it is now, so a message repeated after the interval
            // must carry current values, not those of its first sending.
            EXPECT_EQ(message.payload, PayloadOf(snapshot, message.topic))
                << step.what << ": " << message.topic;
        }
        // The order counts too: devices first, then their line, then the run.
        EXPECT_EQ(topics, step.topics) << step.what;
    }
}

// A turn that brought only its own line's devices sends theirs and its line's,
// but the run's message, which counts every device, waits for a turn that
// brought them all, then goes once.
TEST(HealthSchedule, TheRunsMessageWaitsForEveryDevice) {
    HealthSchedule schedule("p", 60);
    HealthSnapshot own = Site();
    // With device 19 gone, a run message built from this snapshot would count two devices instead
    // of three.
    own.devices.pop_back();  // line 0's devices only
    std::vector<std::string> topics;
    // The last argument says that not every device was brought, which holds back the run's message
    // alone.
    for (const HealthMessage& message : schedule.Due(own, 0, 1000, false)) {
        topics.push_back(message.topic);
    }
    EXPECT_EQ(topics,
              (std::vector<std::string>{"p/17/health", "p/18/health", "p/line/bay1/health"}));
    // Holding the message back must not count as sending it, or the run would stay silent for a
    // whole interval.
    EXPECT_TRUE(schedule.RunDue(1000));

    const HealthSnapshot whole = Site();
    topics.clear();
    for (const HealthMessage& message : schedule.Due(whole, 1, 1001, true)) {
        topics.push_back(message.topic);
        if (message.topic == "p/health") {
            EXPECT_EQ(message.payload, RunHealthPayload(whole));
        }
    }
    EXPECT_EQ(topics, (std::vector<std::string>{"p/19/health", "p/line/bay2/health", "p/health"}));
    // Now that it has gone at 1001, the next is not due before the interval is over.
    EXPECT_FALSE(schedule.RunDue(1001));
}

// A line without a name (a site without a broker) has no topic; its devices
// and the run still have theirs.
TEST(HealthSchedule, LineWithoutANameHasNoTopic) {
    HealthSnapshot snapshot = Site();
    snapshot.lines[1].name.clear();
    HealthSchedule schedule("p", 1);
    std::vector<std::string> topics;
    // The last argument is left out here, and the run's message is still sent, as on a turn that
    // brought every device.
    for (const HealthMessage& message : schedule.Due(snapshot, 1, 5)) {
        topics.push_back(message.topic);
    }
    // The line is left out altogether, rather than sent under a topic with an empty level in it.
    EXPECT_EQ(topics, (std::vector<std::string>{"p/19/health", "p/health"}));
}

}  // namespace
}  // namespace drvhost
