#pragma once

// Host services that answer every call and keep nothing: the open port
// succeeds, checks raise nothing, settings are accepted, control requests
// are handled with nothing written. Programs that only need a few calls
// (benchmarks, long runs) override those.
#include <string>
#include <vector>

#include "host/services.h"
#include "host/sp_modbus.h"

namespace host {

class SilentServices : public ModbusTransport, public HostSink {
public:
    // Installs these services as the device's transport and host.
    void Attach(SPModbus& device);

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
};

}  // namespace host
