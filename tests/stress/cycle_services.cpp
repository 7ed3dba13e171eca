/*
 * Stands in for the host around a device and feeds it canned register words instead of a real
 * line. ReadRegisters parks a request, RunCycle takes it and delivers the matching words, and a
 * read issued during that delivery keeps the loop going.
 */
#include "tests/stress/cycle_services.h"

namespace stress {

bool CycleServices::TakeRead(int& start, int& count) {
    if (!readPending_) return false;
    // Cleared before the caller delivers the reply, so a read the device issues from inside
    // DeliverReply is kept for the next call.
    readPending_ = false;
    start = readStart_;
    count = readCount_;
    return true;
}

// There is one slot: a second request before TakeRead replaces the first.
void CycleServices::ReadRegisters(SPModbus&, int start, int count) {
    readPending_ = true;
    readStart_ = start;
    readCount_ = count;
}

void CycleServices::SendSP(SMDVDevice&, int, const unsigned char* data, unsigned int len, bool) {
    lastRecord_.assign(data, data + len);
    ++records_;
}

void CycleServices::SaveDeviceHistory(SMDVDevice&, const unsigned char*, unsigned int) {
    ++saves_;
}

bool CycleServices::CheckThreshold(SMDVDevice&, const std::string&, const std::string&, float,
                                   int) {
    ++thresholdChecks_;
    return queueRules;
}

bool CycleServices::CheckThresholdBool(SMDVDevice&, int, const std::string&, const std::string&,
                                       const std::string&, const std::string&, bool,
                                       unsigned short) {
    ++alarmChecks_;
    return true;
}

int CycleServices::DeviceIoControl(SMDVDevice&, int, const void*, int, void*, int, int&) {
    // Relaxed order is enough, as the number guards no other data.
    controls_.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

Registers BaseRegisters() {
    Registers words(4251, 0);
    words[5] = 5000;    // feed A frequency, low word: 50 Hz
    words[7] = 23050;   // feed A phase A voltage, low word: 230.5 V
    words[79] = 5000;   // feed B frequency
    words[81] = 22980;  // feed B phase A voltage
    words[4245] = 253;  // 25.3 degrees
    words[4246] = 456;  // 45.6 percent
    return words;
}

int RunCycle(SPModbus& device, CycleServices& services, const Registers& registers) {
    device.RefreshStatus();
    int replies = 0;
    int start = 0;
    int count = 0;
    while (services.TakeRead(start, count)) {
        // The range is not checked here: start + count must stay within registers.size(), 4251 for
        // BaseRegisters.
        device.DeliverReply(registers.data() + start, static_cast<std::size_t>(count));
        ++replies;
    }
    return replies;
}

}  // namespace stress
