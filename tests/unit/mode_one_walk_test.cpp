// Mode 1 takes the mapped signals one at a time: a signal is looked up in
// the document only after the calls of the one before, and the report check
// reads the clock when it is made. What a host sees from its own calls shows it.
#include <cstring>
#include <ctime>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "config_test_support.h"
#include "device_fixture.h"

namespace {

constexpr const char* kVoltage = "A路进线-A相电压";  // in the document
constexpr const char* kMissing = "B路缺失";          // sorts after it, absent
constexpr const char* kTemperature = "环境温度";     // sorts after both, in the document

// A host that reads the document through the address of code 803 from each
// threshold check and report, as a host that holds the address may; whose
// n-th threshold check may throw or run something first; and whose calls
// each take a second of the device's clock.
class WatchingHost : public host::RecordingServices {
public:
    struct Sight {
        std::string call;  // the event and the name or id it carries
        bool present;
        bool null;
    };

    std::string watched;
    std::vector<Sight> sights;
    int throwAt = 0;
    std::function<void()> fromFirstCheck;
    std::time_t* clock = nullptr;

    bool CheckThreshold(SMDVDevice& device, const std::string& id, const std::string& name,
                        float value, int last) override {
        RecordingServices::CheckThreshold(device, id, name, value, last);
        Tick();
        ++checks_;
        if (checks_ == 1 && fromFirstCheck) fromFirstCheck();
        Look(device, "CheckThreshold " + name);
        if (checks_ == throwAt) throw std::runtime_error("the host failed");
        return true;
    }
    void CheckAOReport(SMDVDevice& device, const std::string& id, float value) override {
        RecordingServices::CheckAOReport(device, id, value);
        Tick();
        Look(device, "CheckAOReport " + id);
    }
    void SendSP(SMDVDevice& device, int type, const unsigned char* data, unsigned int len,
                bool flag) override {
        RecordingServices::SendSP(device, type, data, len, flag);
        Tick();
    }
    void Reset(SMDVDevice& device) override {
        RecordingServices::Reset(device);
        Tick();
    }

private:
    void Tick() {
        if (clock != nullptr) ++*clock;
    }
    void Look(SMDVDevice& device, const std::string& call) {
        if (watched.empty()) return;
        const Json::Value* document = nullptr;
        unsigned char address[sizeof(const Json::Value*)] = {};
        int outLen = 0;
        std::streambuf* old = std::cout.rdbuf(nullptr);
        const int result = device.DeviceIoControl(803, nullptr, 0, address, sizeof address, outLen);
        std::cout.rdbuf(old);
        ASSERT_EQ(result, 0);
        std::memcpy(&document, address, sizeof address);
        const bool present = document->isMember(watched);
        sights.push_back({call, present, present && (*document)[watched].isNull()});
    }

    int checks_ = 0;
};

class ModeOneWalk : public ::testing::Test {
protected:
    ModeOneWalk() {
        host.Attach(device);
        device.SetClock([this] { return clock; });
        device.aiSignalIdMap_ = {{kVoltage, {"052100060", "ua"}},
                                 {kMissing, {"052100990", "missing"}},
                                 {kTemperature, {"052100490", "t"}}};
        device.data_.feed_a.ua = {0, 22050};
        device.data_.temperature = 253;
    }

    // A completion as a polled cycle ends, its output captured.
    void Complete() {
        CoutCapture quiet;
        device.RoundDone();
    }
    std::vector<std::string> CheckedNames() const {
        std::vector<std::string> names;
        for (const auto& call : host.Named("CheckThreshold"))
            names.push_back(call.args[1].asString());
        return names;
    }
    static SMDVDevice::BAOSetting AlwaysDue() {
        SMDVDevice::BAOSetting setting;
        setting.periodEnabled = true;  // last report at time 0: due at once
        return setting;
    }

    std::time_t clock = kTestTime;
    WatchingHost host;
    TestableDevice device;
};

}  // namespace

// A host that reads the document during a call sees the members of the
// signals handled so far: an absent signal becomes a null member only once
// its own turn has come, after the calls of the signal before it.
TEST_F(ModeOneWalk, AHostReadingTheDocumentFromACallSeesOnlyTheSignalsLookedUpSoFar) {
    device.AoSettings()["052100060"] = AlwaysDue();
    host.watched = kMissing;
    Complete();
    ASSERT_EQ(host.sights.size(), 3u);
    const struct {
        const char* call;
        bool present;
    } kExpected[] = {
        {"CheckThreshold ua", false},
        {"CheckAOReport 052100060", false},
        {"CheckThreshold t", true},
    };
    for (std::size_t i = 0; i < std::size(kExpected); ++i) {
        SCOPED_TRACE(kExpected[i].call);
        EXPECT_EQ(host.sights[i].call, kExpected[i].call);
        EXPECT_EQ(host.sights[i].present, kExpected[i].present);
        EXPECT_EQ(host.sights[i].null, kExpected[i].present);
    }
}

// A call that throws ends the walk there: the signals after it are not looked
// up, so the document gains no member for them and their settings stay as
// they were; the next completion walks the whole map again.
TEST_F(ModeOneWalk, ACallThatThrowsLeavesTheLaterSignalsUnlookedUp) {
    device.AoSettings()["052100060"] = AlwaysDue();
    device.AoSettings()["052600491"] = AlwaysDue();  // the temperature's template
    host.throwAt = 1;
    {
        CoutCapture quiet;
        EXPECT_THROW(device.RoundDone(), std::runtime_error);
    }
    EXPECT_EQ(CheckedNames(), std::vector<std::string>{"ua"});
    EXPECT_FALSE(device.jsonData_.isMember(kMissing));
    EXPECT_EQ(device.AoSettings().count("052100490"), 0u) << "no template copy for a later signal";
    EXPECT_EQ(device.AoSettings().at("052100060").lastReportTime, 0u) << "its report not made";

    host.Clear();
    host.throwAt = 0;
    clock += 1;
    Complete();
    EXPECT_EQ(CheckedNames(), (std::vector<std::string>{"ua", "t"}));
    EXPECT_TRUE(device.jsonData_.isMember(kMissing));
    EXPECT_TRUE(device.jsonData_[kMissing].isNull());
    EXPECT_EQ(host.Named("CheckAOReport").size(), 2u);
}

// The map may change while a call is made (InitSetting from the call, or from
// another thread): the walk goes on after the last signal it handled, so a
// signal added behind it waits for the next completion, one added ahead of
// it is checked in this one.
TEST_F(ModeOneWalk, ASignalAddedDuringTheWalkIsCheckedThisCycleWhenItSortsAfterTheOneHandled) {
    ScopedWorkDir workDir;
    device.SetDataId(17);
    device.aiSignalIdMap_.clear();
    workDir.Write("ini/17.yaml", std::string("AI:\n  ") + kVoltage + ": 052100060,ua\n  " +
                                     kTemperature + ": 052100490,t\n");
    Json::Value settings(Json::objectValue);
    {
        CoutCapture quiet;
        device.InitSetting(settings);
    }
    device.data_.feed_a.pa = {0, 500};
    device.data_.feed_a.ub = {0, 22100};
    host.fromFirstCheck = [&] {
        workDir.Write(
            "ini/17.yaml",
            "AI:\n  A路进线-A相有功功率: 052100150,pa\n  A路进线-B相电压: 052100070,ub\n");
        device.InitSetting(settings);
    };
    Complete();
    EXPECT_EQ(CheckedNames(), (std::vector<std::string>{"ua", "ub", "t"}))
        << "pa sorts before ua, ub after it";

    host.Clear();
    host.fromFirstCheck = nullptr;
    clock += 1;
    Complete();
    EXPECT_EQ(CheckedNames(), (std::vector<std::string>{"pa", "ua", "ub", "t"}));
}

// Each report check reads the clock when it is made. With every host call
// taking a second, a period that runs out while the checks before it are
// made is reported at once, at the time of its own check: the completion is
// stamped at T, its record sent at T and the host reset at T + 1, so the
// first check is made at T + 3 and the second, after the first's report and
// the next threshold check, at T + 5.
TEST_F(ModeOneWalk, EachReportCheckReadsTheClockWhenItIsMade) {
    device.aiSignalIdMap_.erase(kMissing);
    host.clock = &clock;
    SMDVDevice::BAOSetting period;
    period.periodEnabled = true;
    period.periodMinutes = 1;
    period.lastReportTime = static_cast<std::uint32_t>(kTestTime - 58);  // due after T + 2
    device.AoSettings()["052100060"] = period;
    period.lastReportTime = static_cast<std::uint32_t>(kTestTime - 56);  // due after T + 4
    device.AoSettings()["052100490"] = period;
    Complete();
    const auto reports = host.Named("CheckAOReport");
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].args[0].asString(), "052100060");
    EXPECT_EQ(reports[1].args[0].asString(), "052100490");
    EXPECT_EQ(device.AoSettings().at("052100060").lastReportTime,
              static_cast<std::uint32_t>(kTestTime + 3));
    EXPECT_EQ(device.AoSettings().at("052100490").lastReportTime,
              static_cast<std::uint32_t>(kTestTime + 5));
}
