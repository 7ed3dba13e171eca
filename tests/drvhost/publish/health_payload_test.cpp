// The health messages' payloads, byte for byte, from snapshots the test
// builds, and the times they carry.
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "tools/drvhost/publish/health_payload.h"

namespace drvhost {
namespace {

// Two lines; devices 17 and 18 on the first, 19 on the second.
HealthSnapshot TwoLines() {
    HealthSnapshot snapshot;
    // The quotes in the site's name are there because each payload carries it, so each expected
    // text also checks that it is escaped.
    snapshot.site = "north \"7\"";
    LineHealth bay1;
    bay1.name = "bay1";
    bay1.port = "/dev/ttyUSB0";
    bay1.exchanges = 5000;
    bay1.failedExchanges = 12;
    bay1.retries = 4;
    // Shares and seconds come out rounded to three decimals: 0.9684 as 0.968 here, a third as
    // 0.333 on the other line, and 0.4118 s as 0.412.
    bay1.busyShare = 0.9684;
    bay1.neverQuiet = true;
    LineHealth gw;
    gw.name = "gw";
    gw.port = "tcp://10.0.0.5:4001";
    // The payload states the opposite of this flag: waiting gives "portOpen":false, while bay1,
    // which leaves it alone, gets true.
    gw.portWaiting = true;
    gw.portFault = "Connection refused \"now\"\n";
    // Comes out under another key, "strayFrames".
    gw.dropped = 2;
    gw.busyShare = 1.0 / 3;
    // The order matters: a device names its line by index into this list, and LineHealthPayload
    // takes the same index.
    snapshot.lines = {bay1, gw};
    DeviceHealth done;
    done.dataId = 17;
    done.slave = 1;
    done.line = 0;
    done.online = true;
    done.lastCycleWall = 1797484801;
    done.lastCycleSeconds = 0.4118;
    done.cyclesCompleted = 120;
    done.cyclesFailed = 3;
    DeviceHealth failing = done;
    failing.dataId = 18;
    failing.slave = 2;
    failing.online = false;
    // A whole number of seconds is written as 2, without decimals.
    failing.lastCycleSeconds = 2;
    failing.consecutiveFailures = 7;
    failing.lastError = "no reply from slave 2\t(timeout)";
    // The only device with a name. The others leave it empty, and their payloads give the data id
    // as text instead, such as "17".
    failing.name = "pdu-18";
    DeviceHealth fresh;
    // The largest 32-bit data id, which a signed conversion on the way to the text would turn
    // negative. This device sets no last cycle, so its "lastCycle" is null.
    fresh.dataId = 4294967295u;
    fresh.slave = 247;
    fresh.line = 1;
    snapshot.devices = {done, failing, fresh};
    // 42 comes out as "outboxBacklog" and 5 as "messagesDropped". The device counts, 3 with 1
    // online, come from the devices above.
    snapshot.run = {true, false, 42, 5};
    return snapshot;
}

TEST(HealthPayload, DevicesLinesAndTheRun) {
    const HealthSnapshot snapshot = TwoLines();
    HealthSnapshot withHistory = snapshot;
    // Only a run with a history gets the two history keys, 1000 waiting and 1545 dropped; the
    // plain snapshot's run ends at "messagesDropped".
    withHistory.history = {true, 1000, 1545};
    HealthSnapshot warned = snapshot;
    // The "warning" key is added at the end only when there is a text; the same device without one
    // has no such key.
    warned.devices[0].warning = "no signal map: alarms \"off\"";
    // The expected texts are raw strings, so \" and \t in them are the two characters the payload
    // must hold. The delimiter j is needed because one text contains (timeout)", whose bracket and
    // quote would end a plain raw string.
    const struct {
        const char* what;
        std::string payload;
        const char* expected;
    } kCases[] = {
        {"a device online", DeviceHealthPayload(snapshot, 0),
         R"j({"site":"north \"7\"","dataId":17,"name":"17","slave":1,"line":"bay1","online":true,"lastCycle":"2026-12-17T05:20:01Z",)j"
         R"j("lastCycleSeconds":0.412,"cyclesCompleted":120,"cyclesFailed":3,)j"
         R"j("consecutiveFailures":0,"lastError":"","lineBusyShare":0.968})j"},
        {"a device failing", DeviceHealthPayload(snapshot, 1),
         R"j({"site":"north \"7\"","dataId":18,"name":"pdu-18","slave":2,"line":"bay1","online":false,"lastCycle":"2026-12-17T05:20:01Z",)j"
         R"j("lastCycleSeconds":2,"cyclesCompleted":120,"cyclesFailed":3,)j"
         R"j("consecutiveFailures":7,"lastError":"no reply from slave 2\t(timeout)",)j"
         R"j("lineBusyShare":0.968})j"},
        {"a device with a warning", DeviceHealthPayload(warned, 0),
         R"j({"site":"north \"7\"","dataId":17,"name":"17","slave":1,"line":"bay1","online":true,"lastCycle":"2026-12-17T05:20:01Z",)j"
         R"j("lastCycleSeconds":0.412,"cyclesCompleted":120,"cyclesFailed":3,)j"
         R"j("consecutiveFailures":0,"lastError":"","lineBusyShare":0.968,)j"
         R"j("warning":"no signal map: alarms \"off\""})j"},
        {"a device before its first cycle", DeviceHealthPayload(snapshot, 2),
         R"j({"site":"north \"7\"","dataId":4294967295,"name":"4294967295","slave":247,"line":"gw","online":false,"lastCycle":null,)j"
         R"j("lastCycleSeconds":0,"cyclesCompleted":0,"cyclesFailed":0,)j"
         R"j("consecutiveFailures":0,"lastError":"","lineBusyShare":0.333})j"},
        {"a line with its port open", LineHealthPayload(snapshot, 0),
         R"j({"site":"north \"7\"","name":"bay1","port":"/dev/ttyUSB0","portOpen":true,"portFault":"",)j"
         R"j("neverQuiet":true,"exchanges":5000,"failedExchanges":12,"retries":4,)j"
         R"j("strayFrames":0,"busyShare":0.968,"devices":[17,18]})j"},
        {"a line waiting for its server", LineHealthPayload(snapshot, 1),
         R"j({"site":"north \"7\"","name":"gw","port":"tcp://10.0.0.5:4001","portOpen":false,)j"
         R"j("portFault":"Connection refused \"now\"\n","neverQuiet":false,"exchanges":0,)j"
         R"j("failedExchanges":0,"retries":0,"strayFrames":2,"busyShare":0.333,)j"
         R"j("devices":[4294967295]})j"},
        {"the run", RunHealthPayload(snapshot),
         R"j({"site":"north \"7\"","devices":3,"devicesOnline":1,"outboxBacklog":42,"messagesDropped":5})j"},
        {"the run with a history on a full disk", RunHealthPayload(withHistory),
         R"j({"site":"north \"7\"","devices":3,"devicesOnline":1,"outboxBacklog":42,"messagesDropped":5,)j"
         R"j("historyWaiting":1000,"historyDropped":1545})j"},
    };
    // Whole texts are compared, so the order of the keys and the absence of spaces count too.
    for (const auto& c : kCases) EXPECT_EQ(c.payload, c.expected) << c.what;
}

// Each case puts one share and one error text into device 17's payload. Rounding to three decimals
// makes 0.99951 a plain 1 and 0.0004 a plain 0; NaN, which JSON cannot express, becomes 0, but a
// share not yet known becomes null.
TEST(HealthPayload, NumbersAndTextsAtTheirEdges) {
    const struct {
        const char* what;
        std::optional<double> share;
        std::string error;
        const char* shareText;
        const char* errorText;
    } kCases[] = {
        {"a whole line", 1.0, "", "1", R"j("")j"},
        {"rounded up to a whole", 0.99951, "", "1", R"j("")j"},
        {"below a thousandth", 0.0004, "", "0", R"j("")j"},
        {"a half", 0.5, "", "0.5", R"j("")j"},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), "", "0", R"j("")j"},
        {"backslash and a control character", 0.25, "a\\b\x01", "0.25", R"j("a\\b\u0001")j"},
        {"UTF-8 kept", 0.125, "无效值", "0.125", "\"无效值\""},
        {"not known before a minute of polling", std::nullopt, "", "null", R"j("")j"},
    };
    for (const auto& c : kCases) {
        // Built anew for each case, so no case sees the values of the one before.
        HealthSnapshot snapshot = TwoLines();
        snapshot.lines[0].busyShare = c.share;
        snapshot.devices[0].lastError = c.error;
        const std::string payload = DeviceHealthPayload(snapshot, 0);
        // The comma after the text makes the match cover the whole value.
        EXPECT_NE(payload.find(std::string("\"lastError\":") + c.errorText + ","),
                  std::string::npos)
            << c.what << ": " << payload;
        // This is the last key, as the device has no warning, so the brace must follow. Without it
        // a wanted 0 would also match the start of 0.5.
        EXPECT_NE(payload.find(std::string("\"lineBusyShare\":") + c.shareText + "}"),
                  std::string::npos)
            << c.what << ": " << payload;
    }
}

// The middle case is the last second of the leap day in 2000, a century year that has one. Zero is
// an ordinary time here and gives the epoch, not null.
TEST(HealthPayload, UtcTimes) {
    const struct {
        std::int64_t seconds;
        const char* text;
    } kCases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {951868799, "2000-02-29T23:59:59Z"},
        {1797484801, "2026-12-17T05:20:01Z"},
    };
    for (const auto& c : kCases) EXPECT_EQ(UtcTimeText(c.seconds), c.text) << c.seconds;
}

}  // namespace
}  // namespace drvhost
