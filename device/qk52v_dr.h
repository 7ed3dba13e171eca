/*
 * Declares a device that turns register replies into a packed record, a JSON document and alarm
 * calls, and passes on the host's writes. RefreshStatus starts a cycle and process_payload
 * advances it; writes enter through DeviceIoControl and get their replies judged in
 * process_payload too. GenJsonData works from the last completed cycle.
 */
#pragma once

#include <cstdint>
#include <string>

#include "device/qk52v_dr_data.h"
#include "generic_device/uni_data_device.h"
#include "host/sp_modbus.h"

// The dual-feed three-phase power-distribution monitor on a Modbus RTU line.
class qk52v_dr : public UniDataDevice<qk52v_dr_Data_t, SPModbus, kQk52vRecordType> {
public:
    using Generic = UniDataDevice<qk52v_dr_Data_t, SPModbus, kQk52vRecordType>;

    qk52v_dr();
    ~qk52v_dr() override;

    double Get_Value(unsigned int id, const std::string& name) const override;
    int DeviceIoControl(int code, const void* in, int inLen, void* out, int outCap,
                        int& outLen) override;
    bool InitSetting(const Json::Value& settings) override;
    int RefreshStatus() override;
    int process_payload(tab_type tag, unsigned int wordCount) override;
    void RunCheckThreshold() override;
    void GenJsonData() override;

private:
    int WriteOneRegister(const void* in, int inLen);
    int WriteRegisterBlock(const void* in, int inLen);
    int ForwardJsonRequest(int code, const void* in, int inLen, void* out, int outCap, int& outLen);
    int DocumentText(void* out, int outCap, int& outLen);
    int DocumentAddress(void* out, int outCap, int& outLen);
    void StoreReply(int tag);
    void ReportTextSignals() const;
    void JudgeWriteAck(bool confirmed);

    // -1 until a write is judged, then 1 if the reply matched or 3 if it did not.
    std::int32_t writeResult_ = -1;
    // What the reply must echo: the value for a single write, the register count for a block.
    std::int32_t writeExpect_ = -1;
};
