/*
 * Pins down what a value query answers in each state of the device. The queries end in an
 * exception, so the tests tell the outcomes apart by its text: not ready before the first
 * completed cycle, timed out when the data is more than 60 seconds old, otherwise variable not
 * supported. Readiness comes from RoundDone or a cache restore, and the age is the device clock
 * minus the stored data time, so a test moves one of the two and asks again.
 */
#include <ctime>
#include <limits>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "device_fixture.h"
#include "generic_device/local_time.h"

namespace {

using boost::posix_time::hours;
using boost::posix_time::neg_infin;
using boost::posix_time::pos_infin;
using boost::posix_time::ptime;
using boost::posix_time::seconds;

// Only out_of_range becomes text. Another exception passes through, which the test with a clock
// that has no local time needs in order to see its runtime_error.
std::string QueryMessage(const qk52v_dr& device, unsigned int id = 0,
                         const std::string& name = "") {
    try {
        device.Get_Value(id, name);
    } catch (const std::out_of_range& e) {
        return e.what();
    }
    return "returned a value";
}

class ValueQuery : public DeviceTest {
protected:
    void CompleteACycle() {
        CoutCapture quiet;
        device.RoundDone();
    }
};

}  // namespace

TEST_F(ValueQuery, ReportsNotReadyUntilTheFirstCycle) {
    EXPECT_EQ(QueryMessage(device, 0, ""), "数据未就绪");
    // Readiness is checked before the id and the name, so other arguments give the same answer.
    EXPECT_EQ(QueryMessage(device, 99, "A路进线-A相电压"), "数据未就绪");
    device.SetDataTime(generic_device::LocalTime(clockTime));
    EXPECT_EQ(QueryMessage(device), "数据未就绪") << "readiness, not the time, decides";
}

TEST_F(ValueQuery, FreshUpToSixtySecondsThenTimedOut) {
    CompleteACycle();
    EXPECT_EQ(QueryMessage(device, 1, "x"), "不支持变量");
    EXPECT_EQ(QueryMessage(device, 2, "y"), "不支持变量");

    struct Case {
        long ageSeconds;
        const char* message;
    };
    // The limit is inclusive: 60 is fresh and 61 is not. A negative age is a data time ahead of
    // the clock, and it counts as fresh.
    const Case cases[] = {{0, "不支持变量"},  {59, "不支持变量"},   {60, "不支持变量"},
                          {61, "数据已超时"}, {3600, "数据已超时"}, {-3600, "不支持变量"}};
    const ptime now = generic_device::LocalTime(clockTime);
    for (const Case& c : cases) {
        device.SetDataTime(now - seconds(c.ageSeconds));
        EXPECT_EQ(QueryMessage(device), c.message) << "age " << c.ageSeconds << " s";
    }
    // The age is measured from the clock at the query, not at the completion.
    device.SetDataTime(now);
    clockTime += 61;
    EXPECT_EQ(QueryMessage(device), "数据已超时");
}

TEST_F(ValueQuery, SpecialCycleTimesFollowTheDateArithmetic) {
    CompleteACycle();
    // A default ptime is not-a-date-time, which gives no usable age and has to count as timed out.
    device.SetDataTime(ptime());
    EXPECT_EQ(QueryMessage(device), "数据已超时");
    device.SetDataTime(ptime(neg_infin));
    EXPECT_EQ(QueryMessage(device), "数据已超时");
    // The clock minus positive infinity is an age of negative infinity, under the limit like a
    // data time in the future.
    device.SetDataTime(ptime(pos_infin));
    EXPECT_EQ(QueryMessage(device), "不支持变量");
}

TEST_F(ValueQuery, ANewCycleOrACacheRestoreMakesStaleDataFreshAgain) {
    CompleteACycle();
    device.SetDataTime(generic_device::LocalTime(clockTime) - hours(1));
    ASSERT_EQ(QueryMessage(device), "数据已超时");
    CompleteACycle();
    EXPECT_EQ(QueryMessage(device), "不支持变量");

    TestableDevice restored;
    const std::string image(221, '\0');
    CoutCapture quiet;
    // No RoundDone runs on this device, so the restore alone has to set both readiness and a
    // current data time.
    ASSERT_TRUE(restored.LoadFromCache(image));
    EXPECT_EQ(QueryMessage(restored), "不支持变量");
}

// A completion marks the data ready before it reads the clock and stores the
// cycle time: a query that lands in between finds the data ready and measures
// the age of the cycle before (none at the first: timed out).
TEST_F(ValueQuery, AQueryBetweenReadinessAndTheNewCycleTimeMeasuresThePreviousCycle) {
    const struct {
        long previousAgeSeconds;  // negative: no cycle before
        const char* message;
    } cases[] = {{-1, "数据已超时"}, {30, "不支持变量"}, {60, "不支持变量"}, {61, "数据已超时"}};
    for (const auto& c : cases) {
        // A new device for each case, so that -1 really has no stored cycle time. The clock keeps
        // its advance from case to case, as only differences matter.
        TestableDevice fresh;
        services.Attach(fresh);
        fresh.SetClock([this] { return clockTime; });
        CoutCapture quiet;
        if (c.previousAgeSeconds >= 0) {
            fresh.RoundDone();
            clockTime += c.previousAgeSeconds;
        }
        std::string between;
        bool first = true;
        fresh.SetClock([&] {
            // The completion's first clock reading; the query reads it too.
            if (first) {
                // Cleared before the query, which reads the clock through this same function and
                // would otherwise call itself without end.
                first = false;
                between = QueryMessage(fresh);
            }
            return clockTime;
        });
        fresh.RoundDone();
        EXPECT_EQ(between, c.message) << "previous cycle " << c.previousAgeSeconds << " s before";
        EXPECT_EQ(QueryMessage(fresh), "不支持变量") << "and the completed cycle is fresh";
    }
}

TEST_F(ValueQuery, ClockThatHasNoLocalTimeFailsTheQuery) {
    if (sizeof(std::time_t) < 8) GTEST_SKIP() << "every 32-bit time has a local time";
    CompleteACycle();
    // Set after the cycle, so that only the query meets a time whose year does not fit the fields
    // of a local time.
    clockTime = std::numeric_limits<std::time_t>::max();
    EXPECT_THROW(QueryMessage(device), std::runtime_error);
}

TEST_F(ValueQuery, ChangesNothing) {
    CompleteACycle();
    const auto time = device.DataTime();
    // A copy, like the time above, so that a change made by the query would show in the
    // comparison.
    const Json::Value document = device.jsonData_;
    QueryMessage(device);
    EXPECT_EQ(device.DataTime(), time);
    EXPECT_TRUE(device.DataReady());
    EXPECT_EQ(device.jsonData_, document);
}

TEST(ValueQueryDefault, HostInterfaceReportsNotReady) {
    // Get_Value is not overridden here, so the call reaches the interface's own default.
    struct Minimal : VDeviceInterface {
        int DeviceIoControl(int, const void*, int, void*, int, int&) override { return 0; }
        void RoundDone() override {}
        void Reset() override {}
        bool InitV(SMDVDevice*, unsigned int, const Json::Value&) override { return true; }
        bool Init(std::weak_ptr<SMDController>, unsigned int, const Json::Value&) override {
            return true;
        }
        bool InitSetting(const Json::Value&) override { return true; }
        bool IsSupportDevice(const std::string&) const override { return false; }
        std::shared_ptr<VDeviceInterface> GetChildVDevice(unsigned int) override { return {}; }
        std::vector<std::shared_ptr<VDeviceInterface>> GetAllChildVDevices() override { return {}; }
    } minimal;
    try {
        minimal.Get_Value(1, "a");
        FAIL() << "returned a value";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "数据未就绪");
    }
}
