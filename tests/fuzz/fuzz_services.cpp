/*
 * Stands in for the host behind a device under fuzzing. Every callback first goes through Note,
 * which counts it and records whether it was a register read; a buffer handed over is then read
 * through by Touch, and a result comes from a public field the target can set or is fixed.
 * LastCallWasRead gives the target the range to answer next.
 */
#include "tests/fuzz/fuzz_services.h"

#include "host/sp_modbus.h"

namespace fuzz {

// Leaves both outputs untouched when it returns false. Asking does not use the read up: it stays
// the last call until the device makes another one or Clear runs.
bool FuzzServices::LastCallWasRead(int& start, int& count) const {
    if (!lastWasRead_) return false;
    start = readStart_;
    count = readCount_;
    return true;
}

// The old start and count may stay, since LastCallWasRead hands them out only while lastWasRead_
// is true.
void FuzzServices::Clear() {
    calls_ = 0;
    records_ = 0;
    historySaves_ = 0;
    lastWasRead_ = false;
}

void FuzzServices::Note(bool read) {
    ++calls_;
    lastWasRead_ = read;
}

void FuzzServices::Touch(const void* data, std::size_t length) {
    // A volatile read is never left out, so AddressSanitizer checks each byte.
    const auto* bytes = static_cast<const volatile unsigned char*>(data);
    for (std::size_t i = 0; i < length; ++i) (void)bytes[i];
}

bool FuzzServices::OpenPort(SPModbus&) {
    Note(false);
    return openPortResult;
}

void FuzzServices::ReadRegisters(SPModbus&, int start, int count) {
    Note(true);
    readStart_ = start;
    readCount_ = count;
}

void FuzzServices::WriteRegister(SPModbus&, int, int) {
    Note(false);
}

void FuzzServices::WriteRegisters(SPModbus&, int, int count, const unsigned short* values) {
    Note(false);
    // The sign is tested before the cast, as a count of -1 would turn into a huge size.
    if (count > 0 && values != nullptr)
        Touch(values, static_cast<std::size_t>(count) * sizeof *values);
}

void FuzzServices::SendSP(SMDVDevice&, int, const unsigned char* data, unsigned int len, bool) {
    Note(false);
    ++records_;
    if (data != nullptr) Touch(data, len);
}

void FuzzServices::SaveDeviceHistory(SMDVDevice&, const unsigned char* data, unsigned int len) {
    Note(false);
    ++historySaves_;
    if (data != nullptr) Touch(data, len);
}

void FuzzServices::Reset(SMDVDevice&) {
    Note(false);
}

bool FuzzServices::DoBatchCheckThreshold(SMDVDevice&, const std::vector<rule_value>&) {
    Note(false);
    return batchResult;
}

bool FuzzServices::CheckThreshold(SMDVDevice&, const std::string&, const std::string&, float, int) {
    Note(false);
    return queueRulesOnCheckThreshold;
}

bool FuzzServices::CheckThresholdBool(SMDVDevice&, int, const std::string&, const std::string&,
                                      const std::string&, const std::string&, bool,
                                      unsigned short) {
    Note(false);
    return true;
}

void FuzzServices::CheckAOReport(SMDVDevice&, const std::string&, float) {
    Note(false);
}

int FuzzServices::DeviceIoControl(SMDVDevice&, int, const void* in, int inLen, void*, int, int&) {
    Note(false);
    if (in != nullptr && inLen > 0) Touch(in, static_cast<std::size_t>(inLen));
    // outLen stays as the caller set it, whatever the result.
    return ioControlResult;
}

bool FuzzServices::InitSetting(SMDVDevice&, const Json::Value&) {
    Note(false);
    return true;
}

}  // namespace fuzz
