/*
 * Turns the calls a device makes on its host and transport into a list that tests can compare, and
 * carries none of them out. Each override shapes its arguments as JSON and passes them to Add,
 * which appends to calls_; where a result is due, it comes from a public field or a constant. The
 * list has no lock, so the device's calls and the test's reads must not overlap.
 */
#include "tests/support/recording_services.h"

#include <utility>

#include "host/sp_modbus.h"

namespace host {

// One object takes both roles, so transport and host calls land in one list and keep their order
// relative to each other.
void RecordingServices::Attach(SPModbus& device) {
    device.AttachHost(this);
    device.AttachTransport(this);
}

std::vector<std::string> RecordingServices::Events() const {
    std::vector<std::string> names;
    names.reserve(calls_.size());
    for (const auto& call : calls_) names.push_back(call.event);
    return names;
}

// Returns copies, which stay valid after Clear() or further calls; empty when no call has that
// name.
std::vector<RecordedCall> RecordingServices::Named(const std::string& event) const {
    std::vector<RecordedCall> found;
    for (const auto& call : calls_) {
        if (call.event == event) found.push_back(call);
    }
    return found;
}

// The reference points into calls_ and holds only until the next Add, which may move the elements,
// so callers use it within the same statement.
RecordedCall& RecordingServices::Add(const void* device, Json::Value shaped) {
    calls_.emplace_back();
    RecordedCall& call = calls_.back();
    call.device = device;
    call.event = shaped["event"].asString();
    call.args = std::move(shaped["args"]);
    return call;
}

bool RecordingServices::OpenPort(SPModbus& device) {
    Add(&device, ShapeOpenPort());
    return openPortResult;
}

void RecordingServices::ReadRegisters(SPModbus& device, int start, int count) {
    Add(&device, ShapeRead(start, count));
}

void RecordingServices::WriteRegister(SPModbus& device, int address, int value) {
    Add(&device, ShapeWriteRegister(address, value));
}

void RecordingServices::WriteRegisters(SPModbus& device, int start, int count,
                                       const unsigned short* values) {
    Add(&device, ShapeWriteRegisters(start, count, values));
}

void RecordingServices::SendSP(SMDVDevice& device, int type, const unsigned char* data,
                               unsigned int len, bool flag) {
    // The bytes are copied, so the record does not depend on the device's buffer after the call.
    Add(&device, ShapeSendSP(type, data, len, flag)).bytes.assign(data, data + len);
}

void RecordingServices::SaveDeviceHistory(SMDVDevice& device, const unsigned char* data,
                                          unsigned int len) {
    Add(&device, ShapeSaveDeviceHistory(data, len)).bytes.assign(data, data + len);
}

void RecordingServices::Reset(SMDVDevice& device) {
    Add(&device, ShapeReset());
}

bool RecordingServices::DoBatchCheckThreshold(SMDVDevice& device,
                                              const std::vector<rule_value>& rules) {
    Add(&device, ShapeDoBatchCheckThreshold(rules));
    return batchResult;
}

bool RecordingServices::CheckThreshold(SMDVDevice& device, const std::string& id,
                                       const std::string& name, float value, int last) {
    Add(&device, ShapeCheckThreshold(id, name, value, last));
    return queueRulesOnCheckThreshold;
}

bool RecordingServices::CheckThresholdBool(SMDVDevice& device, int level, const std::string& a,
                                           const std::string& b, const std::string& c,
                                           const std::string& d, bool active, unsigned short seq) {
    Add(&device, ShapeCheckThresholdBool(level, a, b, c, d, active, seq));
    // A constant: unlike the two checks above, no field changes this answer.
    return true;
}

void RecordingServices::CheckAOReport(SMDVDevice& device, const std::string& id, float value) {
    Add(&device, ShapeCheckAOReport(id, value));
}

int RecordingServices::DeviceIoControl(SMDVDevice& device, int code, const void* in, int inLen,
                                       void*, int outCap, int&) {
    // Neither the output buffer nor outLen is written, whatever ioControlResult is, so the caller
    // finds there what it passed in.
    Add(&device, ShapeDeviceIoControl(code, in, inLen, outCap));
    return ioControlResult;
}

bool RecordingServices::InitSetting(SMDVDevice& device, const Json::Value& settings) {
    Add(&device, ShapeInitSetting(settings));
    return initSettingResult;
}

}  // namespace host
