/*
 * Checks what RoundDone does when a read cycle ends: it marks the data ready, stamps the 221-byte
 * record with the local time, sends it, checks alarms, stores it as history and, in modes 1 and 5,
 * builds the JSON document. Tests reach it directly, through LoadFromCache with a saved record, or
 * through a simulated register cycle. They compare the record as raw bytes, with the stamp in the
 * last seven, and the host calls by the order in which the recorder saw them. The clock moves only
 * when a test sets clockTime, which decides the stamp.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "config_test_support.h"
#include "device_fixture.h"
#include "generic_device/local_time.h"

namespace {

class Completion : public DeviceTest {
protected:
    // Runs one completion directly, returning what it printed.
    std::string Complete() {
        // The capture must exist before RoundDone prints, and its text is read while it still
        // lives. An exception from RoundDone passes through to the caller, which the clock test
        // relies on.
        CoutCapture capture;
        device.RoundDone();
        return capture.Text();
    }
};

// A whole record, stamp included, of one repeated byte, so bytes taken from the image can be told
// from zeros and from a new stamp.
std::vector<unsigned char> Image(unsigned char fill) {
    return std::vector<unsigned char>(221, fill);
}

}  // namespace

TEST_F(Completion, HostCallsComeInTheirOrderWithTheStampedRecord) {
    device.SetDataId(7);
    {
        CoutCapture quiet;
        device.InitSetting(Json::Value(Json::objectValue));
    }
    // Drops whatever the setup recorded, so that index 0 below is SendSP and index 3 is
    // SaveDeviceHistory.
    services.Clear();
    const std::string printed = Complete();

    EXPECT_EQ(services.Events(),
              (std::vector<std::string>{"SendSP", "Reset", "DoBatchCheckThreshold",
                                        "SaveDeviceHistory"}));
    const auto& sent = services.Calls()[0];
    EXPECT_EQ(sent.args[0].asInt(), 5156);
    EXPECT_EQ(sent.args[2].asUInt(), 221u);
    EXPECT_FALSE(sent.args[3].asBool());
    ASSERT_EQ(sent.bytes.size(), 221u);
    EXPECT_EQ(sent.bytes, services.Calls()[3].bytes) << "history stores the record that was sent";
    EXPECT_EQ(sent.bytes[0], 7);
    EXPECT_NE(printed.find("rvSize is 0\n"), std::string::npos);

    // The stamp is the local time of the completion, the same as dataTime_.
    const auto stamp = get_ttime(device.DataTime());
    // The stamp fills the end of the record: offset 214 plus 7 bytes gives 221.
    EXPECT_EQ(std::memcmp(sent.bytes.data() + 214, &stamp, 7), 0);
    EXPECT_EQ(device.DataTime(), generic_device::LocalTime(clockTime));
    EXPECT_TRUE(device.DataReady());
    EXPECT_EQ(device.DataTime().time_of_day().fractional_seconds(), 0);
}

TEST_F(Completion, ResetsTheAlarmCountersAndClearsQueuedRulesAfterTheBatch) {
    // Both counters start at values a completion must not leave: 40 has to return to 1, and 0 has
    // to become 1 through the batch result.
    device.alarmSeq_ = 40;
    device.alarmFlag_ = 0;
    // Two entries show the order: the batch call still receives a count of 2, and the list is
    // empty afterwards. Clearing first would hand it 0.
    device.ruleValues_.push_back(rule_value{"a", "b", 1.0f, 1});
    device.ruleValues_.push_back(rule_value{"c", "d", 2.0f, 1});
    services.batchResult = true;
    const std::string printed = Complete();
    EXPECT_NE(printed.find("rvSize is 2\n"), std::string::npos);
    const auto batch = services.Named("DoBatchCheckThreshold");
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0].args[0].asUInt(), 2u);
    EXPECT_TRUE(device.ruleValues_.empty());
    EXPECT_EQ(device.alarmSeq_, 1);
    EXPECT_EQ(device.alarmFlag_, 1) << "the batch result is OR-ed into the flag";

    // The flag is still 1 from the first completion, so OR-ing a false result alone could not
    // bring it to 0.
    services.batchResult = false;
    Complete();
    EXPECT_EQ(device.alarmFlag_, 0) << "every completion starts the flag at 0";
}

TEST_F(Completion, OtherModesStillCompleteButNeverBuildTheDocument) {
    for (int mode : {0, 3, 4, 6, -1}) {
        // A device of its own for each mode keeps a document or flag from one mode out of the
        // next. The recorder has to be attached before RoundDone for the calls to be seen.
        TestableDevice fresh;
        host::RecordingServices recorder;
        recorder.Attach(fresh);
        fresh.b_mode_ = mode;
        CoutCapture capture;
        fresh.RoundDone();
        EXPECT_EQ(recorder.Events(),
                  (std::vector<std::string>{"SendSP", "Reset", "DoBatchCheckThreshold",
                                            "SaveDeviceHistory"}))
            << "mode " << mode;
        EXPECT_TRUE(fresh.jsonData_.isNull()) << "mode " << mode;
        EXPECT_NE(capture.Text().find("rvSize is 0"), std::string::npos);
    }
}

TEST_F(Completion, ModesOneAndFiveBuildTheDocumentEachNewSecond) {
    for (int mode : {1, 5}) {
        TestableDevice fresh;
        host::RecordingServices recorder;
        recorder.Attach(fresh);
        fresh.b_mode_ = mode;
        CoutCapture quiet;
        fresh.RoundDone();
        EXPECT_TRUE(fresh.jsonData_.isObject()) << "mode " << mode;
        // The document carries the time of the completion that built it, the same as the record's
        // stamp.
        EXPECT_EQ(fresh.jsonDataTime_, fresh.DataTime());
    }
}

TEST_F(Completion, EveryCompletionRebuildsTheDocumentEvenInTheSameSecond) {
    std::uint16_t temperature = 0;
    // Bytes 188 and 189 hold the temperature in tenths of a degree. Copying bytes avoids a 16-bit
    // access through a byte pointer.
    std::memcpy(device.RecordBytes() + 188, &temperature, 2);
    Complete();
    const std::string timeText = device.jsonData_["更新时间"].asString();
    temperature = 253;
    std::memcpy(device.RecordBytes() + 188, &temperature, 2);
    services.Clear();
    Complete();  // the clock has not moved
    // The value is computed as a float and then widened, giving 25.299999237060547. The plain
    // double 25.3 would not compare equal.
    EXPECT_EQ(device.jsonData_["环境温度"].asDouble(), static_cast<double>(25.3f));
    EXPECT_EQ(device.jsonData_["更新时间"].asString(), timeText) << "the same second";
    EXPECT_EQ(services.Events(),
              (std::vector<std::string>{"SendSP", "Reset", "DoBatchCheckThreshold",
                                        "SaveDeviceHistory"}));
}

// The data is marked ready first: a completion whose time cannot be converted
// has changed nothing else.
TEST_F(Completion, ClockThatHasNoLocalTimeFailsAfterMarkingTheDataReadyOnly) {
    if (sizeof(std::time_t) < 8) GTEST_SKIP() << "every 32-bit time has a local time";
    // The largest 64-bit time lies in a year too large for the int year field of std::tm, so the
    // conversion to local time has to fail.
    clockTime = std::numeric_limits<std::time_t>::max();
    // Copied beforehand to show that the failed completion wrote neither a stamp nor any other
    // byte into the record.
    const std::vector<unsigned char> record(device.RecordBytes(), device.RecordBytes() + 221);
    EXPECT_THROW(Complete(), std::runtime_error);
    EXPECT_TRUE(services.Calls().empty());
    EXPECT_TRUE(device.DataReady());
    EXPECT_TRUE(device.DataTime().is_not_a_date_time());
    EXPECT_EQ(std::vector<unsigned char>(device.RecordBytes(), device.RecordBytes() + 221), record);
    EXPECT_TRUE(device.jsonData_.isNull());
}

TEST_F(Completion, CacheRestoreWhoseTimeCannotBeConvertedStillMarksTheDataReady) {
    if (sizeof(std::time_t) < 8) GTEST_SKIP() << "every 32-bit time has a local time";
    clockTime = std::numeric_limits<std::time_t>::max();
    const auto image = Image(0x5A);
    CoutCapture quiet;
    // The image is copied into the record before the completion starts. A failing clock therefore
    // leaves the new bytes in place and the data marked ready, but no host call is made.
    EXPECT_THROW(device.LoadFromCache(image.data(), 221), std::runtime_error);
    EXPECT_TRUE(services.Calls().empty());
    EXPECT_TRUE(device.DataReady());
    EXPECT_EQ(device.RecordBytes()[4], 0x5A) << "the image was taken";
}

// In modes without a document of their own, code 801 builds one on demand:
// from the last completed cycle, never from a record half overwritten by the
// replies of the next.
TEST_F(Completion, DocumentOnDemandShowsTheLastCompletedCycleWhileTheNextIsRead) {
    // Mode 3 builds no document at completion, so the one read below is made on request.
    device.b_mode_ = 3;
    RunCycle(DeviceRegisters{});  // every value 0
    const auto completed = device.DataTime();
    DeviceRegisters next;
    // Differs from the completed cycle's zeros, so numbers taken from the unfinished cycle would
    // show up.
    std::fill(next.words.begin(), next.words.end(), 7);
    // Five seconds later, so a document stamped with the present time instead of the completed
    // cycle's would fail the time check.
    clockTime += 5;
    {
        CoutCapture quiet;
        device.RefreshStatus();
        // A cycle has six reads. Five replies overwrite much of the record without completing it;
        // the sixth would make the new values the last completed cycle.
        for (int reply = 0; reply < 5; ++reply) AnswerLastRead(next);
    }
    const Json::Value document = ParseJson(DocumentText());
    ASSERT_TRUE(document.isObject());
    int numbers = 0;
    for (const std::string& name : document.getMemberNames()) {
        if (!document[name].isNumeric()) continue;
        ++numbers;
        EXPECT_EQ(document[name].asDouble(), 0.0) << name;
    }
    // Text members such as the update time are skipped above. The count makes sure that the loop
    // really compared values and did not pass on an empty document.
    EXPECT_EQ(numbers, 54);
    const auto day = completed.date();
    const auto time = completed.time_of_day();
    // The numbers are not padded with zeros: five past seven would read 7:5:0, not 07:05:00.
    EXPECT_EQ(document["更新时间"].asString(),
              std::to_string(day.year()) + "-" + std::to_string(day.month().as_number()) + "-" +
                  std::to_string(day.day().as_number()) + " " + std::to_string(time.hours()) + ":" +
                  std::to_string(time.minutes()) + ":" + std::to_string(time.seconds()));
}

TEST_F(Completion, CacheRestoreAcceptsExactlyOneRecord) {
    // One byte too few, one too many, nothing, and a negative length, which the signed parameter
    // allows.
    for (int length : {0, 220, 222, -1}) {
        const auto image = Image(0x5A);
        EXPECT_FALSE(device.LoadFromCache(image.data(), length)) << length;
    }
    EXPECT_FALSE(device.LoadFromCache(std::string(220, 'x')));
    // A null pointer is refused even though the length is right.
    EXPECT_FALSE(device.LoadFromCache(nullptr, 221));
    EXPECT_TRUE(services.Calls().empty());
    EXPECT_FALSE(device.DataReady());
    // The refused images must leave no byte behind. ASSERT stops at the first difference instead
    // of listing up to 221.
    for (std::size_t i = 0; i < 221; ++i) ASSERT_EQ(device.RecordBytes()[i], 0);

    const auto image = Image(0x5A);
    CoutCapture quiet;
    EXPECT_TRUE(device.LoadFromCache(image.data(), 221));
    EXPECT_TRUE(device.DataReady());
    ASSERT_EQ(services.Named("SendSP").size(), 1u) << "exactly one completion";
    const std::vector<unsigned char> sent = services.Named("SendSP")[0].bytes;
    // The first 214 bytes come from the image unchanged; the last seven are checked separately
    // because the completion replaces the saved stamp.
    EXPECT_EQ(std::vector<unsigned char>(sent.begin(), sent.begin() + 214),
              std::vector<unsigned char>(214, 0x5A));
    const auto stamp = get_ttime(device.DataTime());
    EXPECT_EQ(std::memcmp(sent.data() + 214, &stamp, 7), 0) << "re-stamped with the current time";

    services.Clear();
    // The string form follows the same rule: 220 characters were refused above, while 221 are
    // taken and run one completion.
    EXPECT_TRUE(device.LoadFromCache(std::string(221, '\x11')));
    EXPECT_EQ(services.Named("SaveDeviceHistory").size(), 1u);
}

TEST(GetTtime, FillsTheSevenByteRecord) {
    const auto record = get_ttime(boost::posix_time::time_from_string("2024-03-05 07:08:09"));
    // The year takes two bytes, low byte first: 0x07E8 is 2024. Month, day, hour, minute and
    // second take one byte each.
    const unsigned char expected[] = {0xE8, 0x07, 3, 5, 7, 8, 9};
    EXPECT_EQ(std::memcmp(&record, expected, 7), 0);
    // A time that was not set gives seven zero bytes instead of an error.
    const auto none = get_ttime(boost::posix_time::ptime());
    const unsigned char zeros[7] = {};
    EXPECT_EQ(std::memcmp(&none, zeros, 7), 0);
}
