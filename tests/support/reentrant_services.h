#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/recording_services.h"

namespace host {

// What one callback's requests into the device answered.
struct CallbackAnswers {
    std::string event;        // the callback that asked
    int documentText = 0;     // code 801's result
    std::string document;     // its text
    int documentAddress = 0;  // code 803's result
    const void* address = nullptr;
    int forwarded = 0;       // code 320's result
    std::string valueQuery;  // the message Get_Value threw
};

// Recording services whose every host callback calls back into the device
// it came from, as a host may: codes 801, 803 and 320 and the value query,
// and, when asked, a single-register write (code 206) from the first call of
// one callback. What those requests cause (the port opened, the generic
// handler, the write) is recorded apart, so Calls() reads as the calls of a
// host that never calls back.
class ReentrantServices : public RecordingServices {
public:
    std::string writeFrom;  // the callback whose first call writes; empty: none
    std::uint16_t writeAddress = 4097;
    std::uint16_t writeValue = 0;

    const RecordingServices& Induced() const { return induced_; }
    const std::vector<CallbackAnswers>& Answers() const { return answers_; }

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

private:
    void CallBack(SMDVDevice& device, const std::string& event);

    RecordingServices induced_;  // what the callbacks' own requests caused
    std::vector<CallbackAnswers> answers_;
    int asking_ = 0;  // callbacks asking the device now
    bool wrote_ = false;
};

}  // namespace host
