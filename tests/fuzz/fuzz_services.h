#pragma once

// The host that the plug-in's fuzz targets attach: it answers like the
// recording host of the unit tests but keeps only what the targets check
// (the read to answer next, how many calls of each kind came), so that an
// input's time goes to the device and not to an event log. Every buffer the
// device hands over is still read from end to end, so a length that runs
// past its buffer is caught by AddressSanitizer as before.
#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/silent_services.h"

namespace fuzz {

class FuzzServices : public host::SilentServices {
public:
    bool openPortResult = true;
    bool batchResult = false;
    bool queueRulesOnCheckThreshold = false;
    int ioControlResult = 0;

    // The read the device issued last, while it is the device's last call.
    bool LastCallWasRead(int& start, int& count) const;

    std::size_t Calls() const { return calls_; }
    std::size_t Records() const { return records_; }
    std::size_t HistorySaves() const { return historySaves_; }
    // Forgets every call so far.
    void Clear();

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
    // Counts a call; `read` says whether it is a register read.
    void Note(bool read);
    // Reads every byte of a buffer the device handed over.
    void Touch(const void* data, std::size_t length);

    std::size_t calls_ = 0;
    std::size_t records_ = 0;
    std::size_t historySaves_ = 0;
    bool lastWasRead_ = false;
    int readStart_ = 0;
    int readCount_ = 0;
};

}  // namespace fuzz
