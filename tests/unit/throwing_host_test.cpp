// A host call that throws ends the evaluation at that call: what belongs to
// the calls made stays done, what belongs to the calls not made is left as
// it was, so the next cycle finds every later entry as it would have.
#include <stdexcept>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "device_fixture.h"

namespace {

// Recording services whose n-th call of one kind throws.
class ThrowingServices : public host::RecordingServices {
public:
    std::string throwOn;
    int throwAt = 0;

    bool CheckThresholdBool(SMDVDevice& device, int level, const std::string& a,
                            const std::string& b, const std::string& c, const std::string& d,
                            bool active, unsigned short seq) override {
        // The call is recorded before it can throw, so the failing call still shows in Named().
        RecordingServices::CheckThresholdBool(device, level, a, b, c, d, active, seq);
        Fail("CheckThresholdBool");
        return true;
    }
    void CheckAOReport(SMDVDevice& device, const std::string& id, float value) override {
        RecordingServices::CheckAOReport(device, id, value);
        Fail("CheckAOReport");
    }

private:
    void Fail(const std::string& event) {
        // The countdown moves only for the chosen kind of call. From 2, the first match leaves 1
        // and returns, the second reaches 0 and throws. Later matches go below 0 and return, so
        // the device can be run again without resetting it.
        if (event == throwOn && --throwAt == 0) throw std::runtime_error("the host failed");
    }
};

class ThrowingHost : public ::testing::Test {
protected:
    ThrowingHost() {
        host.Attach(device);
        device.SetClock([this] { return clock; });
    }

    std::time_t clock = kTestTime;
    // Declared before the device it is attached to, so that it is destroyed after the device.
    ThrowingServices host;
    TestableDevice device;
};

bool Raised(const ThresholdMap& map, const std::string& signal) {
    return std::get<3>(map.at(signal));
}

}  // namespace

TEST_F(ThrowingHost, AThresholdEntryWhoseCallWasNotMadeKeepsItsState) {
    ThresholdMap map;
    for (const char* signal : {"A", "B", "C"}) {
        // Each signal starts not raised, and its value of 20 is above the limit of 10, so a full
        // pass has a call to make for all three.
        map[signal] = ThresholdEntry(std::string("id-") + signal, 10.0f, 5.0f, false, 2);
        device.jsonData_[signal] = 20.0;
    }
    host.throwOn = "CheckThresholdBool";
    host.throwAt = 2;
    EXPECT_THROW(device.CheckSignalThresholdMap(map, true), std::runtime_error);
    EXPECT_EQ(host.Named("CheckThresholdBool").size(), 2u);
    EXPECT_TRUE(Raised(map, "A"));
    EXPECT_TRUE(Raised(map, "B")) << "its call was made, though it threw";
    EXPECT_FALSE(Raised(map, "C")) << "its call was not made";

    // The next evaluation raises C, whose state nothing moved.
    host.Clear();
    // The countdown is spent, so this pass runs to its end. It calls for A and B again, which puts
    // C third.
    device.CheckSignalThresholdMap(map, true);
    const auto calls = host.Named("CheckThresholdBool");
    ASSERT_EQ(calls.size(), 3u);
    // The device is not among the recorded arguments, so args[5] is the active flag and args[4]
    // the text before it.
    EXPECT_TRUE(calls[2].args[5].asBool());
    EXPECT_EQ(calls[2].args[4].asString(), "当前值20高于阈值:10");
}

TEST_F(ThrowingHost, AReportWhoseCallWasNotMadeIsMadeAtTheNextCycle) {
    device.aiSignalIdMap_["A路进线-A相电压"] = {"052100060", "A相电压"};
    device.aiSignalIdMap_["A路进线-B相电压"] = {"052100070", "B相电压"};
    SMDVDevice::BAOSetting band;
    band.absEnabled = true;
    band.absThreshold = 2;
    // Both signals were last reported at 220. A reading of 230 is 10 away, past the threshold of
    // 2, so each is due a report.
    band.lastReportValue = 220;
    band.lastReportTime = 7;
    device.AoSettings()["052100060"] = band;
    device.AoSettings()["052100070"] = band;
    DeviceRegisters registers;
    registers.Set32(6, 23000);  // feed A phase A: 230 V
    registers.Set32(8, 23000);  // phase B
    const auto cycle = [&] {
        CoutCapture quiet;
        device.RefreshStatus();
        for (int reply = 0; reply < 6; ++reply) {
            // The latest recorded call is the read to answer: its first register and its count
            // select the words to deliver.
            const host::RecordedCall& read = host.Calls().back();
            device.DeliverReply(registers.words.data() + read.args[0].asInt(),
                                static_cast<std::size_t>(read.args[1].asInt()));
        }
    };

    host.throwOn = "CheckAOReport";
    host.throwAt = 1;
    EXPECT_THROW(cycle(), std::runtime_error);
    // References into the device's settings, so the last check sees what the second cycle stored.
    const SMDVDevice::BAOSetting& first = device.AoSettings().at("052100060");
    const SMDVDevice::BAOSetting& second = device.AoSettings().at("052100070");
    EXPECT_EQ(first.lastReportValue, 230.0f) << "reported just before its call";
    EXPECT_EQ(first.lastReportTime, static_cast<std::uint32_t>(kTestTime));
    EXPECT_EQ(second.lastReportValue, 220.0f) << "no call, no report";
    EXPECT_EQ(second.lastReportTime, 7u);

    host.Clear();
    clock += 1;
    // The first signal now compares 230 with 230 and stays quiet. The second still compares with
    // 220 and reports.
    cycle();
    const auto reports = host.Named("CheckAOReport");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].args[0].asString(), "052100070");
    EXPECT_EQ(second.lastReportValue, 230.0f);
}
