#pragma once

#include <string>
#include <vector>

#include <json/value.h>

#include "host/host_api.h"
#include "host/host_types.h"

class SPModbus;
class SMDVDevice;

namespace host {

// The serial side of a device: where the host's Modbus master sends its
// requests. A transport never calls back into the device from inside these
// calls; replies are delivered later through SPModbus::DeliverReply.
class HOST_API ModbusTransport {
public:
    virtual ~ModbusTransport();
    virtual bool OpenPort(SPModbus& device) = 0;
    virtual void ReadRegisters(SPModbus& device, int start, int count) = 0;
    virtual void WriteRegister(SPModbus& device, int address, int value) = 0;
    virtual void WriteRegisters(SPModbus& device, int start, int count,
                                const unsigned short* values) = 0;
};

// The rest of the host: alarms, records, history and generic control.
class HOST_API HostSink {
public:
    virtual ~HostSink();
    virtual void SendSP(SMDVDevice& device, int type, const unsigned char* data, unsigned int len,
                        bool flag) = 0;
    virtual void SaveDeviceHistory(SMDVDevice& device, const unsigned char* data,
                                   unsigned int len) = 0;
    virtual void Reset(SMDVDevice& device) = 0;
    // The result is OR-ed into the device's alarm flag.
    virtual bool DoBatchCheckThreshold(SMDVDevice& device,
                                       const std::vector<rule_value>& rules) = 0;
    // True queues a rule for the batch check of the cycle.
    virtual bool CheckThreshold(SMDVDevice& device, const std::string& id, const std::string& name,
                                float value, int last) = 0;
    virtual bool CheckThresholdBool(SMDVDevice& device, int level, const std::string& a,
                                    const std::string& b, const std::string& c,
                                    const std::string& d, bool active, unsigned short seq) = 0;
    virtual void CheckAOReport(SMDVDevice& device, const std::string& id, float value) = 0;
    virtual int DeviceIoControl(SMDVDevice& device, int code, const void* in, int inLen, void* out,
                                int outCap, int& outLen) = 0;
    virtual bool InitSetting(SMDVDevice& device, const Json::Value& settings) = 0;
};

}  // namespace host
