/*
 * Answers a device's transport and host calls with constants and has no state of its own, so a
 * long run gathers nothing here. One object can therefore serve several devices.
 */
#include "tests/support/silent_services.h"

namespace host {

void SilentServices::Attach(SPModbus& device) {
    device.AttachHost(this);
    device.AttachTransport(this);
}

bool SilentServices::OpenPort(SPModbus&) {
    return true;
}

void SilentServices::ReadRegisters(SPModbus&, int, int) {}
void SilentServices::WriteRegister(SPModbus&, int, int) {}
void SilentServices::WriteRegisters(SPModbus&, int, int, const unsigned short*) {}
void SilentServices::SendSP(SMDVDevice&, int, const unsigned char*, unsigned int, bool) {}
void SilentServices::SaveDeviceHistory(SMDVDevice&, const unsigned char*, unsigned int) {}
void SilentServices::Reset(SMDVDevice&) {}

bool SilentServices::DoBatchCheckThreshold(SMDVDevice&, const std::vector<rule_value>&) {
    return false;
}

bool SilentServices::CheckThreshold(SMDVDevice&, const std::string&, const std::string&, float,
                                    int) {
    return false;
}

// RecordingServices answers true here, so a device that reacts to the result may behave
// differently under the two.
bool SilentServices::CheckThresholdBool(SMDVDevice&, int, const std::string&, const std::string&,
                                        const std::string&, const std::string&, bool,
                                        unsigned short) {
    return false;
}

void SilentServices::CheckAOReport(SMDVDevice&, const std::string&, float) {}

// Returns 0 with the output buffer and outLen untouched; a caller that reads outLen finds its own
// earlier value.
int SilentServices::DeviceIoControl(SMDVDevice&, int, const void*, int, void*, int, int&) {
    return 0;
}

bool SilentServices::InitSetting(SMDVDevice&, const Json::Value&) {
    return true;
}

}  // namespace host
