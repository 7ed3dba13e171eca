/*
 * Hands a device's records, history, alarms and control codes to the attached host sink, passing
 * the device itself along so one sink can serve several. Each forwarder tolerates a missing sink,
 * but the results differ: SendSP and SaveDeviceHistory still report true, the threshold checks
 * report false, and DeviceIoControl returns -1. The channel operations are neutral defaults that
 * answer zero until a device overrides them.
 */
#include "host/smd_v_device.h"

#include "host/services.h"

SMDVDevice::SMDVDevice() = default;
SMDVDevice::~SMDVDevice() = default;

int SMDVDevice::DeviceIoControl(int code, const void* in, int inLen, void* out, int outCap,
                                int& outLen) {
    // Without a sink, outLen keeps the caller's value, so read it only after checking the result.
    if (sink_ == nullptr) return -1;
    return sink_->DeviceIoControl(*this, code, in, inLen, out, outCap, outLen);
}

bool SMDVDevice::InitV(SMDVDevice*, unsigned int dataId, const Json::Value&) {
    dataId_ = dataId;
    return true;
}

bool SMDVDevice::IsSupportDevice(const std::string& deviceType) const {
    return deviceType == deviceType_;
}

bool SMDVDevice::SendSP(int type, const unsigned char* data, unsigned int len, bool flag) {
    if (sink_ != nullptr) sink_->SendSP(*this, type, data, len, flag);
    return true;
}

int SMDVDevice::SendDelayData(int) {
    return 0;
}
int SMDVDevice::SendDoData(int, char) {
    return 0;
}
int SMDVDevice::ReadDi(int) {
    return 0;
}
float SMDVDevice::ReadAi(int) {
    return 0.0f;
}
// Goes through the virtual Get_Value, so a device that overrides that one answers here too.
double SMDVDevice::Get_SP_Value(unsigned int id, const std::string& name) {
    return Get_Value(id, name);
}

bool SMDVDevice::SaveDeviceHistory(const unsigned char* data, unsigned int len) {
    if (sink_ != nullptr) sink_->SaveDeviceHistory(*this, data, len);
    return true;
}

bool SMDVDevice::DoBatchCheckThreshold(const std::vector<rule_value>& rules) {
    return sink_ != nullptr && sink_->DoBatchCheckThreshold(*this, rules);
}

// A rule the sink accepts is also appended to ruleValues_. Nothing in this class empties that
// list, so a device has to clear it between cycles or old rules stay in it.
bool SMDVDevice::CheckThreshold(const std::string& id, const std::string& name, const float& value,
                                int last) {
    if (sink_ == nullptr) return false;
    const bool queued = sink_->CheckThreshold(*this, id, name, value, last);
    if (queued) ruleValues_.push_back(rule_value{id, name, value, last});
    return queued;
}

bool SMDVDevice::CheckThresholdBool(int level, const std::string& a, const std::string& b,
                                    const std::string& c, const std::string& d, bool active,
                                    unsigned short seq) {
    return sink_ != nullptr && sink_->CheckThresholdBool(*this, level, a, b, c, d, active, seq);
}

void SMDVDevice::CheckAOReport(const std::string& id, float value) {
    if (sink_ != nullptr) sink_->CheckAOReport(*this, id, value);
}
