#pragma once

// A light host for long and concurrent runs: it keeps no log of calls (so a
// million cycles cost no memory), only counts them, holds the one request the
// device has outstanding and the newest record. Control requests that the
// device forwards may come from any thread.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/silent_services.h"

namespace stress {

class CycleServices : public host::SilentServices {
public:
    bool queueRules = false;  // CheckThreshold queues a rule, as a busy site does

    // The read the device issued last and nobody answered yet.
    bool TakeRead(int& start, int& count);

    const std::vector<unsigned char>& LastRecord() const { return lastRecord_; }
    unsigned long Records() const { return records_; }
    unsigned long Saves() const { return saves_; }
    unsigned long ThresholdChecks() const { return thresholdChecks_; }
    unsigned long AlarmChecks() const { return alarmChecks_; }
    long Controls() const { return controls_.load(); }

    void ReadRegisters(SPModbus& device, int start, int count) override;
    void SendSP(SMDVDevice& device, int type, const unsigned char* data, unsigned int len,
                bool flag) override;
    void SaveDeviceHistory(SMDVDevice& device, const unsigned char* data,
                           unsigned int len) override;
    bool CheckThreshold(SMDVDevice& device, const std::string& id, const std::string& name,
                        float value, int last) override;
    bool CheckThresholdBool(SMDVDevice& device, int level, const std::string& a,
                            const std::string& b, const std::string& c, const std::string& d,
                            bool active, unsigned short seq) override;
    int DeviceIoControl(SMDVDevice& device, int code, const void* in, int inLen, void* out,
                        int outCap, int& outLen) override;

private:
    bool readPending_ = false;
    int readStart_ = 0;
    int readCount_ = 0;
    std::vector<unsigned char> lastRecord_;
    unsigned long records_ = 0;
    unsigned long saves_ = 0;
    unsigned long thresholdChecks_ = 0;
    unsigned long alarmChecks_ = 0;
    std::atomic<long> controls_{0};
};

// Register words of one cycle, by register address.
using Registers = std::vector<std::uint16_t>;
Registers BaseRegisters();

// Runs one polling cycle: RefreshStatus, then every read answered from
// `registers` outside the device's own call. Returns the number of replies.
int RunCycle(SPModbus& device, CycleServices& services, const Registers& registers);

}  // namespace stress
