// What a host relies on and sees only through the order or the form of the
// device's calls: each test here would fail if the device kept its outputs
// but broke the rule.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/writer.h>

#include "device_fixture.h"

namespace {

// Recording services whose transport and generic handler look back into the
// device at the moment they are called.
class WatchingServices : public host::RecordingServices {
public:
    TestableDevice* device = nullptr;
    const DeviceRegisters* registers = nullptr;  // answers reads at once when set

    std::vector<int> writeResultsAtWrite;
    std::vector<unsigned long> refreshesAtRead;
    std::vector<std::int32_t> outAtHandler;
    std::vector<int> outLenAtHandler;
    std::int32_t handlerWrites = 0x7A7A7A7A;

    void ReadRegisters(SPModbus& caller, int start, int count) override {
        RecordingServices::ReadRegisters(caller, start, count);
        refreshesAtRead.push_back(device->RefreshCount());
        if (registers != nullptr) {
            device->DeliverReply(registers->words.data() + start, static_cast<std::size_t>(count));
        }
    }
    void WriteRegister(SPModbus& caller, int address, int value) override {
        RecordingServices::WriteRegister(caller, address, value);
        writeResultsAtWrite.push_back(device->WriteResult());
    }
    void WriteRegisters(SPModbus& caller, int start, int count,
                        const unsigned short* values) override {
        RecordingServices::WriteRegisters(caller, start, count, values);
        writeResultsAtWrite.push_back(device->WriteResult());
    }
    int DeviceIoControl(SMDVDevice& caller, int code, const void* in, int inLen, void* out,
                        int outCap, int& outLen) override {
        const int result =
            RecordingServices::DeviceIoControl(caller, code, in, inLen, out, outCap, outLen);
        if (code == 207) return result;  // WriteResult()'s own query
        std::int32_t seen = 0;
        if (outCap >= 4) std::memcpy(&seen, out, sizeof seen);
        outAtHandler.push_back(seen);
        outLenAtHandler.push_back(outLen);
        if (outCap >= 4) std::memcpy(out, &handlerWrites, sizeof handlerWrites);
        return result;
    }
};

class HostReliance : public ::testing::Test {
protected:
    HostReliance() {
        services.device = &device;
        services.Attach(device);
    }

    int Control(int code, const void* in, int inLen, void* out = nullptr, int outCap = 0) {
        outLen = -99;
        CoutCapture quiet;
        return device.DeviceIoControl(code, in, inLen, out, outCap, outLen);
    }
    // A polling cycle answered read by read, from outside the requests.
    void RunCycle(const DeviceRegisters& registers) {
        CoutCapture quiet;
        device.RefreshStatus();
        for (int reply = 0; reply < 6; ++reply) {
            const host::RecordedCall read = services.Named("read").back();
            device.DeliverReply(registers.words.data() + read.args[0].asInt(),
                                static_cast<std::size_t>(read.args[1].asInt()));
        }
    }
    // Issues a single write and acknowledges it, so that the outcome is 1.
    void AcknowledgedWrite() {
        const std::uint16_t words[] = {4097, 1};
        Control(206, words, 4);
        const std::uint16_t ack = 1;
        device.DeliverReply(&ack, 1);
        ASSERT_EQ(device.WriteResult(), 1);
    }

    WatchingServices services;
    TestableDevice device;
    int outLen = 0;
};

// An object of the host's Modbus master that no device class has configured.
class BareModbusDevice : public SPModbus {
public:
    int process_payload(tab_type, unsigned int) override { return 0; }
    void RoundDone() override {}
};

}  // namespace

TEST_F(HostReliance, DocumentNumbersAreRealsInTheTextEvenWhenWhole) {
    DeviceRegisters registers;
    registers[0] = 42;
    registers[1] = 7;
    registers[3] = 65535;
    RunCycle(registers);
    ASSERT_EQ(services.Named("SendSP").size(), 1u);

    std::vector<char> buffer(1 << 16);
    ASSERT_EQ(Control(801, nullptr, 0, buffer.data(), static_cast<int>(buffer.size())), 0);
    const std::string text(buffer.data(), static_cast<std::size_t>(outLen));
    // The number that follows a member's name in the text, found by the name
    // as the writer escapes it.
    const auto numberOf = [&text](const std::string& name) {
        std::string key = Json::FastWriter().write(Json::Value(name));
        key.back() = ':';
        const std::size_t at = text.find(key);
        if (at == std::string::npos) return std::string("(absent)");
        const std::size_t start = at + key.size();
        return text.substr(start, text.find_first_of(",}", start) - start);
    };
    EXPECT_EQ(numberOf("系统硬件编码"), "42.0");
    EXPECT_EQ(numberOf("系统软件版本号"), "7.0");
    EXPECT_EQ(numberOf("系统序列号高字"), "0.0");
    EXPECT_EQ(numberOf("系统序列号低字"), "65535.0");
    // Every number of the document, whole or not, is written as a real.
    std::size_t numbers = 0;
    for (const std::string& name : device.jsonData_.getMemberNames()) {
        if (!device.jsonData_[name].isNumeric()) continue;
        ++numbers;
        const std::string number = numberOf(name);
        EXPECT_NE(number.find_first_of(".eE"), std::string::npos) << name << " is " << number;
    }
    EXPECT_GT(numbers, 4u);
}

TEST_F(HostReliance, ANewWriteShowsPendingBeforeItIsIssued) {
    const std::uint16_t single[] = {4097, 5};
    const std::uint16_t block[] = {100, 7, 8};
    AcknowledgedWrite();
    Control(206, single, 4);
    AcknowledgedWrite();
    Control(210, block, 6);
    ASSERT_EQ(services.writeResultsAtWrite.size(), 4u);
    EXPECT_EQ(services.writeResultsAtWrite[1], -1) << "code 206";
    EXPECT_EQ(services.writeResultsAtWrite[3], -1) << "code 210";
}

TEST_F(HostReliance, OnlyModeOneForwardsCode320Unparsed) {
    // Code 310 is vetted in every mode; 320 in every mode but 1.
    const std::string notJson = "{not json";
    const struct {
        int code;
        int mode;
        bool forwarded;
    } cases[] = {
        {320, 1, true},  {320, 3, false}, {320, 5, false}, {320, 0, false},
        {320, 2, false}, {310, 1, false}, {310, 3, false}, {310, 5, false},
    };
    for (const auto& c : cases) {
        ConfigureMode(device, c.mode);
        services.Clear();
        const int result = Control(c.code, notJson.data(), static_cast<int>(notJson.size()));
        EXPECT_EQ(services.Named("DeviceIoControl").size(), c.forwarded ? 1u : 0u)
            << c.code << " in mode " << c.mode;
        EXPECT_EQ(result, c.forwarded ? 0 : -1) << c.code << " in mode " << c.mode;
    }
}

TEST_F(HostReliance, AnUnhandledCodeStoresItsOutcomeBeforeTheHostHandlesIt) {
    AcknowledgedWrite();
    std::int32_t out = 0;
    Control(208, nullptr, 0, &out, sizeof out);
    ASSERT_EQ(services.outAtHandler.size(), 1u);
    EXPECT_EQ(services.outAtHandler[0], 1) << "the handler finds the outcome in out";
    EXPECT_EQ(services.outLenAtHandler[0], 4);
    EXPECT_EQ(out, services.handlerWrites) << "and what it writes is what the caller gets";

    Control(208, nullptr, 0, &out, 3);
    EXPECT_EQ(services.outLenAtHandler.back(), 0) << "no room: outLen 0 before the handler";
}

TEST_F(HostReliance, RefreshStatusRunsTheHostsFirstAndTagsEachReadBeforeRequestingIt) {
    // A transport that answers from inside the request: a tag set after the
    // request would route each answer by the tag before it.
    DeviceRegisters registers;
    registers[0] = 0x0102;
    registers[4251 - 1] = 0x0A0B;
    services.registers = &registers;
    {
        CoutCapture quiet;
        device.RefreshStatus();
    }
    EXPECT_EQ(services.refreshesAtRead.size(), 6u);
    EXPECT_EQ(services.refreshesAtRead.front(), 1u) << "the host's RefreshStatus came first";
    const auto sent = services.Named("SendSP");
    ASSERT_EQ(sent.size(), 1u) << "the chain ran to its completion";

    // The same registers answered from outside the requests give the same record.
    services.registers = nullptr;
    services.Clear();
    RunCycle(registers);
    const auto expected = services.Named("SendSP");
    ASSERT_EQ(expected.size(), 1u);
    // The time record at the end may differ by a second.
    EXPECT_TRUE(
        std::equal(sent[0].bytes.begin(), sent[0].bytes.end() - 7, expected[0].bytes.begin()));
}

TEST(DeviceDefaults, TheDeviceSetsItsOwnLineSpeedAndSlaveAddress) {
    const BareModbusDevice bare;
    ASSERT_NE(bare.BaudRate(), 9600) << "the host starts elsewhere, so the device's own shows";
    ASSERT_NE(bare.SlaveAddr(), 1);
    const TestableDevice device;
    EXPECT_EQ(device.BaudRate(), 9600);
    EXPECT_EQ(device.SlaveAddr(), 1);
}
