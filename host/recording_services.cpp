/*
 * Stands in for both the host and the transport of a device and logs each call it receives. Every
 * service method appends an entry through Add, fills in its arguments in parameter order and,
 * where a result is due, returns a preset member or a constant; no port is opened and no threshold
 * is evaluated. Events and Named then read the log back in call order.
 */
#include "host/recording_services.h"

#include "host/sp_modbus.h"

namespace host {

std::string ToHex(const void* data, std::size_t len) {
    static const char kDigits[] = "0123456789abcdef";
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string text;
    text.reserve(len * 2);
    for (std::size_t i = 0; i < len; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

// Passes the same object to both hooks, so transport and host calls share one list and their
// relative order can be checked.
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

// Returns copies, so the result stays valid while further calls are recorded. The name must match
// exactly; an unknown one gives an empty list.
std::vector<RecordedCall> RecordingServices::Named(const std::string& event) const {
    std::vector<RecordedCall> found;
    for (const auto& call : calls_) {
        if (call.event == event) found.push_back(call);
    }
    return found;
}

// The returned reference is meant to be filled before the next Add, because growth of calls_ may
// move the entries. The device is kept as a bare address that identifies the caller.
RecordedCall& RecordingServices::Add(const void* device, const char* event) {
    calls_.emplace_back();
    calls_.back().device = device;
    calls_.back().event = event;
    return calls_.back();
}

bool RecordingServices::OpenPort(SPModbus& device) {
    Add(&device, "OpenPort");
    return openPortResult;
}

// Only logs the request: no reply is produced here, so a device waiting for register values must
// get them by another route.
void RecordingServices::ReadRegisters(SPModbus& device, int start, int count) {
    auto& call = Add(&device, "read");
    call.args.append(start);
    call.args.append(count);
}

void RecordingServices::WriteRegister(SPModbus& device, int address, int value) {
    auto& call = Add(&device, "write_register");
    call.args.append(address);
    call.args.append(value);
}

void RecordingServices::WriteRegisters(SPModbus& device, int start, int count,
                                       const unsigned short* values) {
    auto& call = Add(&device, "write_registers");
    call.args.append(start);
    call.args.append(count);
    Json::Value list(Json::arrayValue);
    // The null test belongs to the loop condition, so a missing buffer with count 3 records the
    // count 3 and an empty list.
    for (int i = 0; i < count && values != nullptr; ++i) list.append(values[i]);
    call.args.append(list);
}

void RecordingServices::SendSP(SMDVDevice& device, int type, const unsigned char* data,
                               unsigned int len, bool flag) {
    auto& call = Add(&device, "SendSP");
    call.args.append(type);
    call.args.append(ToHex(data, len));
    call.args.append(len);
    call.args.append(flag);
    // Copies the raw bytes beside the hex text. UniDataDevice passes a pointer to its completed
    // record, which the next cycle overwrites, so keeping the pointer would show later data.
    call.bytes.assign(data, data + len);
}

void RecordingServices::SaveDeviceHistory(SMDVDevice& device, const unsigned char* data,
                                          unsigned int len) {
    auto& call = Add(&device, "SaveDeviceHistory");
    call.args.append(ToHex(data, len));
    call.args.append(len);
    call.bytes.assign(data, data + len);
}

void RecordingServices::Reset(SMDVDevice& device) {
    Add(&device, "Reset");
}

bool RecordingServices::DoBatchCheckThreshold(SMDVDevice& device,
                                              const std::vector<rule_value>& rules) {
    auto& call = Add(&device, "DoBatchCheckThreshold");
    // The size is taken at the time of the call; UniDataDevice clears its rules at the end of the
    // cycle.
    call.args.append(static_cast<Json::UInt64>(rules.size()));
    return batchResult;
}

bool RecordingServices::CheckThreshold(SMDVDevice& device, const std::string& id,
                                       const std::string& name, float value, int last) {
    auto& call = Add(&device, "CheckThreshold");
    call.args.append(id);
    call.args.append(name);
    call.args.append(static_cast<double>(value));
    call.args.append(last);
    // The flag is only returned; no rule is queued here.
    return queueRulesOnCheckThreshold;
}

// Always answers true, whatever the value of active, unlike the methods whose answer is a preset
// member.
bool RecordingServices::CheckThresholdBool(SMDVDevice& device, int level, const std::string& a,
                                           const std::string& b, const std::string& c,
                                           const std::string& d, bool active, unsigned short seq) {
    auto& call = Add(&device, "CheckThresholdBool");
    call.args.append(level);
    call.args.append(a);
    call.args.append(b);
    call.args.append(c);
    call.args.append(d);
    call.args.append(active);
    call.args.append(seq);
    return true;
}

void RecordingServices::CheckAOReport(SMDVDevice& device, const std::string& id, float value) {
    auto& call = Add(&device, "CheckAOReport");
    call.args.append(id);
    call.args.append(static_cast<double>(value));
}

// The output buffer and the final int reference are unnamed and never written, so the caller finds
// both as it left them, whatever ioControlResult says.
int RecordingServices::DeviceIoControl(SMDVDevice& device, int code, const void* in, int inLen,
                                       void*, int outCap, int&) {
    auto& call = Add(&device, "DeviceIoControl");
    call.args.append(code);
    // Null input or a length of 0 or less is logged as empty text, which also keeps a negative
    // length out of the size_t cast.
    call.args.append(in != nullptr && inLen > 0 ? ToHex(in, static_cast<std::size_t>(inLen)) : "");
    call.args.append(inLen);
    call.args.append(outCap);
    return ioControlResult;
}

bool RecordingServices::InitSetting(SMDVDevice& device, const Json::Value& settings) {
    auto& call = Add(&device, "InitSetting");
    // Stores the settings as one argument, so the entry holds the full document that was passed.
    call.args.append(settings);
    return initSettingResult;
}

}  // namespace host
