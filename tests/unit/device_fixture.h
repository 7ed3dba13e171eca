#pragma once

#include <cstdint>
#include <cstring>
#include <ctime>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>
#include <boost/date_time/posix_time/ptime.hpp>

#include "device/qk52v_dr.h"
#include "host/modbus_frame.h"
#include "tests/support/recording_services.h"

// The device with its inner state opened up for inspection by tests.
class TestableDevice : public qk52v_dr {
public:
    using Generic::aiSignalIdMap_;
    using Generic::alarmSignalIdMap_;
    using Generic::b_mode_;
    using Generic::data_;
    using Generic::jsonData_;
    using Generic::jsonDataTime_;
    using Generic::low2ThresholdMap_;
    using Generic::lowThresholdMap_;
    using Generic::up2ThresholdMap_;
    using Generic::upThresholdMap_;
    using qk52v_dr::Generic;
    using SMDVDevice::alarmFlag_;
    using SMDVDevice::alarmSeq_;
    using SMDVDevice::ruleValues_;
    using SPModbus::requestTag_;

    // Takes the record as it stands for the last completed one, at `time`, as
    // a completion would, without the completion's host calls.
    void CompleteRecordAt(boost::posix_time::ptime time) {
        {
            std::lock_guard<std::mutex> lock(jsonMutex_);
            completedData_ = data_;
        }
        SetDataTime(time);
    }

    std::int32_t WriteResult() {
        int outLen = 0;
        std::int32_t result = 0;
        std::streambuf* old = std::cout.rdbuf(nullptr);
        DeviceIoControl(207, nullptr, 0, &result, sizeof result, outLen);
        std::cout.rdbuf(old);
        return result;
    }
    const unsigned char* RecordBytes() const {
        return reinterpret_cast<const unsigned char*>(&data_);
    }
    unsigned char* RecordBytes() { return reinterpret_cast<unsigned char*>(&data_); }
};

// Captures what is written to standard output while it lives.
class CoutCapture {
public:
    CoutCapture() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(old_); }
    CoutCapture(const CoutCapture&) = delete;
    CoutCapture& operator=(const CoutCapture&) = delete;
    std::string Text() const { return buffer_.str(); }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(buffer_.str());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    std::ostringstream buffer_;
    std::streambuf* old_;
};

// Sets the mode as a host does, through the settings entry.
inline void ConfigureMode(qk52v_dr& device, int mode) {
    CoutCapture quiet;
    Json::Value settings;
    settings["appSetting"]["b_mode"] = std::to_string(mode);
    device.InitSetting(settings);
}

// Register values of one polling cycle, indexed by register address.
struct DeviceRegisters {
    std::vector<std::uint16_t> words = std::vector<std::uint16_t>(4251, 0);
    std::uint16_t& operator[](std::size_t address) { return words.at(address); }
    // Stores a two-register quantity high word first.
    void Set32(std::size_t address, std::uint32_t value) {
        words.at(address) = static_cast<std::uint16_t>(value >> 16);
        words.at(address + 1) = static_cast<std::uint16_t>(value & 0xFFFF);
    }
};

// Registers of a unit at nominal values (220 V phase, 380 V line, 10 A,
// 50 Hz, 25 degrees): no fixed alarm raised.
inline DeviceRegisters NominalRegisters() {
    DeviceRegisters registers;
    for (std::size_t feed : {4u, 74u}) {
        registers.Set32(feed, 5000);
        for (std::size_t phase = 0; phase < 3; ++phase) {
            registers.Set32(feed + 2 + 2 * phase, 22000);
            registers.Set32(feed + 8 + 2 * phase, 38000);
            registers.Set32(feed + 14 + 2 * phase, 1000);
        }
    }
    registers[4245] = 250;
    return registers;
}

// The calendar time the fixture's clock starts at (in May 2026).
constexpr std::time_t kTestTime = 1779962400;

// A device wired to recording services and to a clock the test sets, with
// helpers that answer its reads.
class DeviceTest : public ::testing::Test {
protected:
    DeviceTest() {
        services.Attach(device);
        device.SetClock([this] { return clockTime; });
    }

    // Answers the read that the device issued last, from `registers`.
    int AnswerLastRead(const DeviceRegisters& registers) {
        const host::RecordedCall& read = services.Calls().back();
        EXPECT_EQ(read.event, "read");
        const int start = read.args[0].asInt();
        const int count = read.args[1].asInt();
        return device.DeliverReply(registers.words.data() + start, static_cast<std::size_t>(count));
    }

    // Runs a full cycle: RefreshStatus and six replies. Standard output is captured.
    std::string RunCycle(const DeviceRegisters& registers) {
        CoutCapture capture;
        device.RefreshStatus();
        for (int reply = 0; reply < 6; ++reply) AnswerLastRead(registers);
        return capture.Text();
    }

    int Control(int code, const void* in, int inLen, void* out, int outCap, int& outLen) {
        CoutCapture capture;
        return device.DeviceIoControl(code, in, inLen, out, outCap, outLen);
    }

    // The document's text through code 801.
    std::string DocumentText() {
        int outLen = 0;
        std::vector<char> buffer(1 << 16);
        EXPECT_EQ(Control(801, nullptr, 0, buffer.data(), static_cast<int>(buffer.size()), outLen),
                  0);
        return std::string(buffer.data(), static_cast<std::size_t>(outLen));
    }

    std::time_t clockTime = kTestTime;
    host::RecordingServices services;
    TestableDevice device;
};
