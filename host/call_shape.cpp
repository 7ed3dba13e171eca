/*
 * Builds one JSON value per host call and keeps no state between calls. Each Shape function takes
 * a skeleton from Call and appends its arguments in parameter order, which readers rely on because
 * the arguments carry no names. Buffers pass through ToHex, and their length is appended as a
 * separate argument.
 */
#include "host/call_shape.h"

namespace host {
namespace {

// Sets "args" to an empty array at once, so a call without arguments shows [] and not null.
Json::Value Call(const char* event) {
    Json::Value call(Json::objectValue);
    call["event"] = event;
    call["args"] = Json::Value(Json::arrayValue);
    return call;
}

}  // namespace

// Writes the high half of each byte first: 0x3A becomes "3a". Reading through unsigned char keeps
// the shifted index within 0 to 15. With len 0 the data is not read.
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

Json::Value ShapeOpenPort() {
    return Call("OpenPort");
}

Json::Value ShapeRead(int start, int count) {
    Json::Value call = Call("read");
    call["args"].append(start);
    call["args"].append(count);
    return call;
}

Json::Value ShapeWriteRegister(int address, int value) {
    Json::Value call = Call("write_register");
    call["args"].append(address);
    call["args"].append(value);
    return call;
}

// The values form one nested argument: start 100, count 2 and values 7 and 9 give [100, 2, [7,
// 9]]. A null pointer gives an empty list while count is still stored as passed.
Json::Value ShapeWriteRegisters(int start, int count, const unsigned short* values) {
    Json::Value call = Call("write_registers");
    call["args"].append(start);
    call["args"].append(count);
    Json::Value list(Json::arrayValue);
    for (int i = 0; i < count && values != nullptr; ++i) list.append(values[i]);
    call["args"].append(list);
    return call;
}

Json::Value ShapeSendSP(int type, const unsigned char* data, unsigned int len, bool flag) {
    Json::Value call = Call("SendSP");
    call["args"].append(type);
    call["args"].append(ToHex(data, len));
    call["args"].append(len);
    call["args"].append(flag);
    return call;
}

Json::Value ShapeSaveDeviceHistory(const unsigned char* data, unsigned int len) {
    Json::Value call = Call("SaveDeviceHistory");
    call["args"].append(ToHex(data, len));
    call["args"].append(len);
    return call;
}

Json::Value ShapeReset() {
    return Call("Reset");
}

// Stores only the number of rules, not their contents.
Json::Value ShapeDoBatchCheckThreshold(const std::vector<rule_value>& rules) {
    Json::Value call = Call("DoBatchCheckThreshold");
    call["args"].append(static_cast<Json::UInt64>(rules.size()));
    return call;
}

Json::Value ShapeCheckThreshold(const std::string& id, const std::string& name, float value,
                                int last) {
    Json::Value call = Call("CheckThreshold");
    call["args"].append(id);
    call["args"].append(name);
    // Widening keeps the single-precision value exactly, so 0.1f appears as about
    // 0.100000001490116 and does not equal the double 0.1.
    call["args"].append(static_cast<double>(value));
    call["args"].append(last);
    return call;
}

Json::Value ShapeCheckThresholdBool(int level, const std::string& a, const std::string& b,
                                    const std::string& c, const std::string& d, bool active,
                                    unsigned short seq) {
    Json::Value call = Call("CheckThresholdBool");
    call["args"].append(level);
    call["args"].append(a);
    call["args"].append(b);
    call["args"].append(c);
    call["args"].append(d);
    call["args"].append(active);
    call["args"].append(seq);
    return call;
}

Json::Value ShapeCheckAOReport(const std::string& id, float value) {
    Json::Value call = Call("CheckAOReport");
    call["args"].append(id);
    call["args"].append(static_cast<double>(value));
    return call;
}

Json::Value ShapeDeviceIoControl(int code, const void* in, int inLen, int outCap) {
    Json::Value call = Call("DeviceIoControl");
    call["args"].append(code);
    // The sign is tested before the cast, since a negative length would become a huge size_t. Such
    // a length still appears unchanged in the next argument.
    call["args"].append(in != nullptr && inLen > 0 ? ToHex(in, static_cast<std::size_t>(inLen))
                                                   : "");
    call["args"].append(inLen);
    call["args"].append(outCap);
    return call;
}

Json::Value ShapeInitSetting(const Json::Value& settings) {
    Json::Value call = Call("InitSetting");
    // Appends the whole settings document as a single nested argument.
    call["args"].append(settings);
    return call;
}

}  // namespace host
