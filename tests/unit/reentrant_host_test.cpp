// A host that calls back into the device from every callback (codes 801, 803
// and 320, the value query, a register write) is answered at once and sees
// the same calls as a host that never calls back: the device makes no host
// call while it holds a lock of its own.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>
#include <boost/date_time/posix_time/ptime.hpp>

#include "config_test_support.h"
#include "device_fixture.h"
#include "tests/support/quiet_output.h"
#include "tests/support/reentrant_services.h"
#include "tests/support/watchdog.h"

namespace {

// Long enough for a case under ThreadSanitizer or an emulator on a loaded
// machine; a hang is told apart from slowness long before.
constexpr std::chrono::seconds kLongestCase(30);
constexpr int kHandlerResult = 42;

// The example configuration of a mode, in its own working directory.
Json::Value ModeSettings(int mode) {
    Json::Value settings =
        ExampleSettings(mode == 1 ? "settings-mode1.json" : "settings-mode5.json");
    settings["appSetting"]["b_mode"] = std::to_string(mode);
    return settings;
}

// Cycles in which the fixed alarms are raised and cleared, the thresholds
// of the example settings crossed upwards and back, and the report band of
// feed A phase A left both ways.
std::vector<DeviceRegisters> Cycles() {
    DeviceRegisters raised = NominalRegisters();
    raised.Set32(6, 25400);  // feed A phase A: 254 V, above 253 and the band
    raised.Set32(74, 4940);  // feed B: 49.4 Hz, below 49.5
    raised[4245] = 460;      // 46 degrees
    raised[4093] = 1;        // feed A surge-protector switch alarm
    raised[4096] = 1;        // system alarm
    raised[4097] = 3;        // feed A breaker open
    raised[4099] = 1;        // feed B breaker alarm
    DeviceRegisters cleared = NominalRegisters();
    cleared.Set32(6, 21000);  // 210 V: back below the band and the recovery value
    return {NominalRegisters(), raised, cleared, raised};
}

// One device with its host services, configured and polled as a host does.
struct Polled {
    explicit Polled(host::RecordingServices& host) : services(host) {
        services.ioControlResult = kHandlerResult;
        services.Attach(device);
        device.SetDataId(17);
    }

    void Configure(const Json::Value& settings, const std::atomic<std::time_t>& clock) {
        device.SetClock([&clock] { return clock.load(); });
        device.InitSetting(settings);
        SMDVDevice::BAOSetting band;
        band.absEnabled = true;
        band.absThreshold = 2;
        band.lastReportValue = 220;
        device.AoSettings()["052600061"] = band;  // template for feed A phase A voltage
        band.lastReportValue = 25;
        device.AoSettings()["052100490"] = band;  // the temperature's own setting
        services.Clear();
    }

    // RefreshStatus and six replies, each answering the read issued last.
    void Cycle(const DeviceRegisters& registers) {
        device.RefreshStatus();
        for (int reply = 0; reply < 6; ++reply) {
            const host::RecordedCall& read = services.Calls().back();
            ASSERT_EQ(read.event, "read");
            const int start = read.args[0].asInt();
            device.DeliverReply(registers.words.data() + start,
                                static_cast<std::size_t>(read.args[1].asInt()));
        }
    }

    host::RecordingServices& services;
    TestableDevice device;
};

// A host call as the comparison sees it: which device made it is left out.
struct Call {
    std::string event;
    Json::Value args;
    std::vector<unsigned char> bytes;
    bool operator==(const Call& other) const {
        return event == other.event && args == other.args && bytes == other.bytes;
    }
};

std::vector<Call> CallsOf(const host::RecordingServices& services) {
    std::vector<Call> calls;
    for (const host::RecordedCall& call : services.Calls()) {
        calls.push_back({call.event, call.args, call.bytes});
    }
    return calls;
}

// What of the alarm path the calls reach: alarms raised and cleared,
// threshold checks, reports.
std::set<std::string> Reached(const std::vector<Call>& calls) {
    std::set<std::string> reached;
    for (const Call& call : calls) {
        if (call.event == "CheckThresholdBool") {
            reached.insert(call.args[5].asBool() ? "raised" : "cleared");
        } else if (call.event == "CheckThreshold" || call.event == "CheckAOReport") {
            reached.insert(call.event);
        }
    }
    return reached;
}

void PrintTo(const Call& call, std::ostream* out) {
    *out << call.event << " " << call.args.toStyledString();
}

// Another host thread that asks for the document and a value until stopped.
class Asker {
public:
    explicit Asker(qk52v_dr& device) : thread_([this, &device] { Ask(device); }) {}
    ~Asker() {
        stop_ = true;
        thread_.join();
    }
    Asker(const Asker&) = delete;
    Asker& operator=(const Asker&) = delete;

private:
    void Ask(qk52v_dr& device) {
        std::string text(1 << 16, '\0');
        while (!stop_) {
            int outLen = 0;
            const int result = device.DeviceIoControl(801, nullptr, 0, text.data(),
                                                      static_cast<int>(text.size()), outLen);
            EXPECT_EQ(result, 0);
            try {
                device.Get_Value(0, "");
            } catch (const std::out_of_range&) {
                // the message depends on how far the device got
            }
            // A pause between asks: an unfair lock taken back at once would
            // otherwise starve the polling thread on a loaded machine.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class ReentrantHost : public ::testing::TestWithParam<int> {
protected:
    ScopedWorkDir workDir;
    std::atomic<std::time_t> clock{kTestTime};
};

}  // namespace

// Every callback of every cycle asks for the document as text and by
// address, forwards code 320 and queries a value, while another thread asks
// for the document and a value; each is answered, and the calls the device
// makes are those it makes to a host that never asks.
TEST_P(ReentrantHost, EveryCallbackIsAnsweredAndTheCallsStayThoseOfAPlainHost) {
    const int mode = GetParam();
    workDir.Write("ini/qk52v_dr.yaml", ExampleMap("qk52v_dr.yaml"));
    test_support::RunWithin(kLongestCase, "mode " + std::to_string(mode), [&] {
        test_support::QuietOutput quiet;
        host::RecordingServices plainHost;
        host::ReentrantServices askingHost;
        Polled plain(plainHost);
        Polled asking(askingHost);
        plain.Configure(ModeSettings(mode), clock);
        asking.Configure(ModeSettings(mode), clock);
        {
            Asker another(asking.device);
            for (const DeviceRegisters& registers : Cycles()) {
                clock += 10;
                plain.Cycle(registers);
                asking.Cycle(registers);
            }
        }
        const std::vector<Call> expected = CallsOf(plainHost);
        EXPECT_EQ(CallsOf(askingHost), expected);
        const std::map<int, std::set<std::string>> kReached = {
            {1, {"raised", "cleared", "CheckThreshold", "CheckAOReport"}},
            {3, {}},
            {5, {"raised", "cleared"}},
        };
        EXPECT_EQ(Reached(expected), kReached.at(mode));

        std::vector<std::string> askedFrom;
        for (const host::CallbackAnswers& answers : askingHost.Answers()) {
            askedFrom.push_back(answers.event);
            SCOPED_TRACE(answers.event);
            EXPECT_EQ(answers.documentText, 0);
            EXPECT_TRUE(ParseJson(answers.document).isObject());
            EXPECT_EQ(answers.documentAddress, 0);
            EXPECT_NE(answers.address, nullptr);
            EXPECT_EQ(answers.forwarded, kHandlerResult);
            EXPECT_EQ(answers.valueQuery, "不支持变量");
        }
        // Each call of the device's was asked from once.
        std::vector<std::string> made;
        for (const Call& call : expected) {
            if (call.event != "read") made.push_back(call.event);
        }
        EXPECT_EQ(askedFrom, made);

        // What the asking caused, apart: per request of code 320 the port
        // opened and the generic handler with the caller's text.
        const auto induced = askingHost.Induced().Events();
        ASSERT_EQ(induced.size(), 2 * made.size());
        for (std::size_t i = 0; i < induced.size(); i += 2) {
            EXPECT_EQ(induced[i], "OpenPort");
            EXPECT_EQ(induced[i + 1], "DeviceIoControl");
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Modes, ReentrantHost, ::testing::Values(1, 3, 5),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Mode" + std::to_string(info.param);
                         });

// A callback that writes a register moves the request tag in the middle of
// a completion: the completion still makes all its calls, the write goes out
// once, and the next cycle polls as before.
TEST(ReentrantHostWrite, AWriteFromInsideACompletionLeavesItsCallsAndTheNextCycleAlone) {
    ScopedWorkDir workDir;
    workDir.Write("ini/qk52v_dr.yaml", ExampleMap("qk52v_dr.yaml"));
    std::atomic<std::time_t> clock{kTestTime};
    for (const char* writeFrom :
         {"SendSP", "CheckThresholdBool", "CheckThreshold", "CheckAOReport", "SaveDeviceHistory"}) {
        SCOPED_TRACE(writeFrom);
        test_support::RunWithin(kLongestCase, std::string("a write from ") + writeFrom, [&] {
            test_support::QuietOutput quiet;
            host::RecordingServices plainHost;
            host::ReentrantServices askingHost;
            askingHost.writeFrom = writeFrom;
            askingHost.writeValue = 3;
            Polled plain(plainHost);
            Polled asking(askingHost);
            plain.Configure(ModeSettings(1), clock);
            asking.Configure(ModeSettings(1), clock);
            for (const DeviceRegisters& registers : Cycles()) {
                clock += 10;
                plain.Cycle(registers);
                asking.Cycle(registers);
            }
            EXPECT_EQ(CallsOf(askingHost), CallsOf(plainHost));
            const auto writes = askingHost.Induced().Named("write_register");
            ASSERT_EQ(writes.size(), 1u);
            EXPECT_EQ(writes[0].args[0].asInt(), 4097);
            EXPECT_EQ(writes[0].args[1].asInt(), 3);
        });
    }
}
