#pragma once

#include <string>
#include <vector>

#include <json/value.h>

#include "host/call_shape.h"
#include "host/services.h"

namespace host {

// One outbound call of a device, shaped as the event log of the bench host
// writes it: an event name and its positional arguments. Records keep their
// raw bytes as well, so tests can compare them byte for byte.
struct RecordedCall {
    const void* device = nullptr;
    std::string event;
    Json::Value args{Json::arrayValue};
    std::vector<unsigned char> bytes;
};

// Services that record every call, in order, for tests. Results that a
// device may react to are settable.
class RecordingServices : public ModbusTransport, public HostSink {
public:
    bool openPortResult = true;
    bool batchResult = false;
    bool queueRulesOnCheckThreshold = false;
    bool initSettingResult = true;
    int ioControlResult = 0;

    void Attach(SPModbus& device);

    const std::vector<RecordedCall>& Calls() const { return calls_; }
    std::vector<std::string> Events() const;
    std::vector<RecordedCall> Named(const std::string& event) const;
    void Clear() { calls_.clear(); }

    bool OpenPort(SPModbus& device) override;
    void ReadRegisters(SPModbus& device, int start, int count) override;
    void WriteRegister(SPModbus& device, int address, int value) override;
    void WriteRegisters(SPModbus& device, int start, int count,
                        const unsigned short* values) override;

    void SendSP(SMDVDevice& device, int type, const unsigned char* data, unsigned int len,
                bool flag) override;
    void SaveDeviceHistory(SMDVDevice& device, const unsigned char* data,
                           unsigned int len) override;
    void Reset(SMDVDevice& device) override;
    bool DoBatchCheckThreshold(SMDVDevice& device, const std::vector<rule_value>& rules) override;
    bool CheckThreshold(SMDVDevice& device, const std::string& id, const std::string& name,
                        float value, int last) override;
    bool CheckThresholdBool(SMDVDevice& device, int level, const std::string& a,
                            const std::string& b, const std::string& c, const std::string& d,
                            bool active, unsigned short seq) override;
    void CheckAOReport(SMDVDevice& device, const std::string& id, float value) override;
    int DeviceIoControl(SMDVDevice& device, int code, const void* in, int inLen, void* out,
                        int outCap, int& outLen) override;
    bool InitSetting(SMDVDevice& device, const Json::Value& settings) override;

protected:
    RecordedCall& Add(const void* device, Json::Value shaped);

private:
    std::vector<RecordedCall> calls_;
};

}  // namespace host
