#pragma once

// Host services that do nothing, so a benchmark measures the driver and not a
// recorder. The only thing kept is the read the device asked for last, which
// the benchmark answers.
#include <string>
#include <vector>

#include "host/services.h"
#include "host/sp_modbus.h"

namespace bench {

class NullServices : public host::ModbusTransport, public host::HostSink {
public:
    void Attach(SPModbus& device);

    int ReadStart() const { return readStart_; }
    int ReadCount() const { return readCount_; }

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

private:
    int readStart_ = 0;
    int readCount_ = 0;
};

}  // namespace bench
