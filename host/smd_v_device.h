#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>

#include "host/host_api.h"
#include "host/v_device_interface.h"

namespace host {
class HostSink;
}

// Logical device: owns the alarm, record and history side of a device and
// forwards each of those operations to the HostSink that the host program
// attached.
class HOST_API SMDVDevice : public VDeviceInterface {
public:
    // Analogue-report setting of one identifier.
    struct BAOSetting {
        bool absEnabled = false;
        float absThreshold = 0.0f;
        bool percentEnabled = false;
        float percentThreshold = 0.0f;
        bool periodEnabled = false;
        float periodMinutes = 0.0f;
        std::uint32_t lastReportTime = 0;
        float lastReportValue = 0.0f;
    };

    SMDVDevice();
    ~SMDVDevice() override;

    int DeviceIoControl(int code, const void* in, int inLen, void* out, int outCap,
                        int& outLen) override;
    bool InitV(SMDVDevice* parent, unsigned int dataId, const Json::Value& config) override;
    bool IsSupportDevice(const std::string& deviceType) const override;
    std::shared_ptr<VDeviceInterface> GetChildVDevice(unsigned int) override { return {}; }
    std::vector<std::shared_ptr<VDeviceInterface>> GetAllChildVDevices() override { return {}; }

    virtual bool SendSP(int type, const unsigned char* data, unsigned int len, bool flag);
    virtual int SendDelayData(int delay);
    virtual int SendDoData(int channel, char value);
    virtual int ReadDi(int channel);
    virtual float ReadAi(int channel);
    virtual double Get_SP_Value(unsigned int id, const std::string& name);

    bool SaveDeviceHistory(const unsigned char* data, unsigned int len);
    bool DoBatchCheckThreshold(const std::vector<rule_value>& rules);
    bool CheckThreshold(const std::string& id, const std::string& name, const float& value,
                        int last);
    bool CheckThresholdBool(int level, const std::string& a, const std::string& b,
                            const std::string& c, const std::string& d, bool active,
                            unsigned short seq);
    void CheckAOReport(const std::string& id, float value);

    // Host-side wiring and inspection, not part of the virtual table.
    void AttachHost(host::HostSink* sink) { sink_ = sink; }
    host::HostSink* Host() const { return sink_; }
    bool DataReady() const { return dataReady_; }
    boost::posix_time::ptime DataTime() const { return dataTime_; }
    void SetDataTime(boost::posix_time::ptime time) { dataTime_ = time; }
    std::uint16_t AlarmSeq() const { return alarmSeq_; }
    std::uint8_t AlarmFlag() const { return alarmFlag_; }
    const std::vector<rule_value>& RuleValues() const { return ruleValues_; }
    std::map<std::string, BAOSetting>& AoSettings() { return aoSettingMap_; }
    std::map<std::string, int>& LevelTable() { return levelTable_; }
    std::map<std::string, float>& ValueTable() { return valueTable_; }

protected:
    // Plain, as every host declares them: a device that completes cycles on
    // one thread and answers queries on another guards them itself.
    boost::posix_time::ptime dataTime_;
    bool dataReady_ = false;
    std::uint16_t alarmSeq_ = 0;
    std::uint8_t alarmFlag_ = 0;
    std::vector<rule_value> ruleValues_;
    std::map<std::string, BAOSetting> aoSettingMap_;
    std::map<std::string, int> levelTable_;
    std::map<std::string, float> valueTable_;

private:
    host::HostSink* sink_ = nullptr;
};
