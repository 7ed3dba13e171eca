#include "bench/null_services.h"

namespace bench {

void NullServices::Attach(SPModbus& device) {
    device.AttachHost(this);
    device.AttachTransport(this);
}

bool NullServices::OpenPort(SPModbus&) {
    return true;
}

void NullServices::ReadRegisters(SPModbus&, int start, int count) {
    readStart_ = start;
    readCount_ = count;
}

void NullServices::WriteRegister(SPModbus&, int, int) {}
void NullServices::WriteRegisters(SPModbus&, int, int, const unsigned short*) {}
void NullServices::SendSP(SMDVDevice&, int, const unsigned char*, unsigned int, bool) {}
void NullServices::SaveDeviceHistory(SMDVDevice&, const unsigned char*, unsigned int) {}
void NullServices::Reset(SMDVDevice&) {}

bool NullServices::DoBatchCheckThreshold(SMDVDevice&, const std::vector<rule_value>&) {
    return false;
}

bool NullServices::CheckThreshold(SMDVDevice&, const std::string&, const std::string&, float, int) {
    return false;
}

bool NullServices::CheckThresholdBool(SMDVDevice&, int, const std::string&, const std::string&,
                                      const std::string&, const std::string&, bool,
                                      unsigned short) {
    return false;
}

void NullServices::CheckAOReport(SMDVDevice&, const std::string&, float) {}

int NullServices::DeviceIoControl(SMDVDevice&, int, const void*, int, void*, int, int&) {
    return 0;
}

bool NullServices::InitSetting(SMDVDevice&, const Json::Value&) {
    return true;
}

}  // namespace bench
