/*
 * Records a device's calls as the base class does, and also questions the device from inside its
 * own host callbacks. An override such as SendSP records first and then runs CallBack, which
 * raises asking_, makes a fixed series of requests and stores one CallbackAnswers. While asking_
 * is raised, transport calls and DeviceIoControl go to induced_ instead of the inherited list.
 * InitSetting is not overridden, so it is recorded without any questions.
 */
#include "tests/support/reentrant_services.h"

#include <stdexcept>

#include "host/sp_modbus.h"

namespace host {

namespace {

// A request of code 320 that parses in every mode.
const std::string kForwardedText = R"({"signal_id":"052100060"})";
// 65536 bytes, both the size of the buffer for code 801 and the capacity the device is told.
constexpr int kDocumentRoom = 1 << 16;

}  // namespace

// Runs on the device's own call stack, before the callback returns to it. One entry is added to
// answers_ for each callback that gets past the guard, in the order they finish; a callback raised
// by the requests below returns at once and adds none.
void ReentrantServices::CallBack(SMDVDevice& device, const std::string& event) {
    if (asking_ > 0) return;  // the device's answers call no further back
    ++asking_;
    CallbackAnswers answers;
    answers.event = event;
    int outLen = 0;
    std::string text(kDocumentRoom, '\0');
    answers.documentText =
        device.DeviceIoControl(801, nullptr, 0, text.data(), kDocumentRoom, outLen);
    // Only a result of 0 has its text kept: with outLen 12, the first 12 characters of the buffer.
    // For another result document stays empty and the code alone tells what happened.
    if (answers.documentText == 0)
        answers.document = text.substr(0, static_cast<std::size_t>(outLen));
    answers.documentAddress =
        device.DeviceIoControl(803, nullptr, 0, &answers.address, sizeof answers.address, outLen);
    answers.forwarded = device.DeviceIoControl(
        320, kForwardedText.data(), static_cast<int>(kForwardedText.size()), nullptr, 0, outLen);
    // The message of the exception is the answer being collected; if Get_Value returns normally,
    // valueQuery stays empty.
    try {
        device.Get_Value(0, "");
    } catch (const std::out_of_range& e) {
        answers.valueQuery = e.what();
    }
    // wrote_ is not reset, not even by Clear(), so an object writes at most once in its life. An
    // empty writeFrom matches no event name. With the default address and value, words is {4097,
    // 0}, four bytes: the address first, then the value.
    if (!wrote_ && event == writeFrom) {
        wrote_ = true;
        const std::uint16_t words[] = {writeAddress, writeValue};
        device.DeviceIoControl(206, words, sizeof words, nullptr, 0, outLen);
    }
    answers_.push_back(answers);
    --asking_;
}

bool ReentrantServices::OpenPort(SPModbus& device) {
    if (asking_ > 0) return induced_.OpenPort(device);
    return RecordingServices::OpenPort(device);
}

void ReentrantServices::ReadRegisters(SPModbus& device, int start, int count) {
    if (asking_ > 0) return induced_.ReadRegisters(device, start, count);
    RecordingServices::ReadRegisters(device, start, count);
}

void ReentrantServices::WriteRegister(SPModbus& device, int address, int value) {
    if (asking_ > 0) return induced_.WriteRegister(device, address, value);
    RecordingServices::WriteRegister(device, address, value);
}

void ReentrantServices::WriteRegisters(SPModbus& device, int start, int count,
                                       const unsigned short* values) {
    if (asking_ > 0) return induced_.WriteRegisters(device, start, count, values);
    RecordingServices::WriteRegisters(device, start, count, values);
}

int ReentrantServices::DeviceIoControl(SMDVDevice& device, int code, const void* in, int inLen,
                                       void* out, int outCap, int& outLen) {
    if (asking_ == 0) {
        return RecordingServices::DeviceIoControl(device, code, in, inLen, out, outCap, outLen);
    }
    // Copied at each nested request, so the device gets the same answer as for an outer one, even
    // if the test changed ioControlResult in between.
    induced_.ioControlResult = ioControlResult;
    return induced_.DeviceIoControl(device, code, in, inLen, out, outCap, outLen);
}

// Recorded before the questions, so this call stands in the list ahead of any host callback they
// may raise. The callbacks below keep the same order.
void ReentrantServices::SendSP(SMDVDevice& device, int type, const unsigned char* data,
                               unsigned int len, bool flag) {
    RecordingServices::SendSP(device, type, data, len, flag);
    CallBack(device, "SendSP");
}

void ReentrantServices::SaveDeviceHistory(SMDVDevice& device, const unsigned char* data,
                                          unsigned int len) {
    RecordingServices::SaveDeviceHistory(device, data, len);
    CallBack(device, "SaveDeviceHistory");
}

void ReentrantServices::Reset(SMDVDevice& device) {
    RecordingServices::Reset(device);
    CallBack(device, "Reset");
}

bool ReentrantServices::DoBatchCheckThreshold(SMDVDevice& device,
                                              const std::vector<rule_value>& rules) {
    // The answer is fixed before the device is questioned, so nothing the requests cause can alter
    // what this callback returns.
    const bool result = RecordingServices::DoBatchCheckThreshold(device, rules);
    CallBack(device, "DoBatchCheckThreshold");
    return result;
}

bool ReentrantServices::CheckThreshold(SMDVDevice& device, const std::string& id,
                                       const std::string& name, float value, int last) {
    const bool result = RecordingServices::CheckThreshold(device, id, name, value, last);
    CallBack(device, "CheckThreshold");
    return result;
}

bool ReentrantServices::CheckThresholdBool(SMDVDevice& device, int level, const std::string& a,
                                           const std::string& b, const std::string& c,
                                           const std::string& d, bool active, unsigned short seq) {
    const bool result =
        RecordingServices::CheckThresholdBool(device, level, a, b, c, d, active, seq);
    CallBack(device, "CheckThresholdBool");
    return result;
}

void ReentrantServices::CheckAOReport(SMDVDevice& device, const std::string& id, float value) {
    RecordingServices::CheckAOReport(device, id, value);
    CallBack(device, "CheckAOReport");
}

}  // namespace host
