/*
 * Declares the logical device as a plug-in is compiled against it: the virtual operations it may
 * override, the plain functions it calls for records and alarms, and the protected state it fills
 * during a cycle. Compiled code depends on the order of the virtuals and on the order and types of
 * the fields, so both are part of the binary interface.
 */
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>

#include "host/v_device_interface.h"

// Logical device base.
class SMDVDevice : public VDeviceInterface {
public:
    // Analogue-report setting of one identifier.
    struct BAOSetting {
        // This struct is stored by value in aoSettingMap_, so both sides of the interface must
        // agree on its field order and widths.
        bool absEnabled;
        float absThreshold;
        bool percentEnabled;
        float percentThreshold;
        bool periodEnabled;
        float periodMinutes;
        std::uint32_t lastReportTime;
        float lastReportValue;
    };

    ~SMDVDevice() override;

    int DeviceIoControl(int code, const void* in, int inLen, void* out, int outCap,
                        int& outLen) override;
    bool InitV(SMDVDevice* parent, unsigned int dataId, const Json::Value& config) override;
    bool IsSupportDevice(const std::string& deviceType) const override;
    // A device has no children unless it overrides both this and GetAllChildVDevices.
    std::shared_ptr<VDeviceInterface> GetChildVDevice(unsigned int) override { return {}; }
    std::vector<std::shared_ptr<VDeviceInterface>> GetAllChildVDevices() override { return {}; }

    virtual bool SendSP(int type, const unsigned char* data, unsigned int len, bool flag);
    virtual int SendDelayData(int delay);
    virtual int SendDoData(int channel, char value);
    virtual int ReadDi(int channel);
    virtual float ReadAi(int channel);
    virtual double Get_SP_Value(unsigned int id, const std::string& name);

    // From here on the functions are not virtual: a call binds to a symbol by name and parameter
    // types, so changing a signature breaks linking rather than a table slot.
    bool SaveDeviceHistory(const unsigned char* data, unsigned int len);
    bool DoBatchCheckThreshold(const std::vector<rule_value>& rules);
    bool CheckThreshold(const std::string& id, const std::string& name, const float& value,
                        int last);
    bool CheckThresholdBool(int level, const std::string& a, const std::string& b,
                            const std::string& c, const std::string& d, bool active,
                            unsigned short seq);
    void CheckAOReport(const std::string& id, float value);

protected:
    SMDVDevice();

    // Derived code reaches these fields by fixed offset, so a new or resized one moves all that
    // follow it.
    boost::posix_time::ptime dataTime_;
    bool dataReady_;
    std::uint16_t alarmSeq_;
    std::uint8_t alarmFlag_;
    std::vector<rule_value> ruleValues_;
    std::map<std::string, BAOSetting> aoSettingMap_;
    // The level table and the value table: named by role only.
    std::map<std::string, int> levelTable_;
    std::map<std::string, float> valueTable_;
};
