/*
 * Keeps the polling state of a serial device and passes port opening to the attached transport.
 * RefreshStatus raises processing_ and, in this class, only Reset lowers it, so a derived device
 * has to clear the flag itself when its cycle ends. The send operations answer -1 unless a device
 * overrides them.
 */
#include "host/smd_sp_device.h"

#include "host/services.h"
#include "host/sp_modbus.h"

SMDSPDevice::SMDSPDevice() = default;
SMDSPDevice::~SMDSPDevice() = default;

// The flag drops first, so the host already sees an idle device when its own Reset runs.
void SMDSPDevice::Reset() {
    processing_ = false;
    if (Host() != nullptr) Host()->Reset(*this);
}

bool SMDSPDevice::Init(std::weak_ptr<SMDController> controller, unsigned int dataId,
                       const Json::Value&) {
    controller_ = std::move(controller);
    dataId_ = dataId;
    return true;
}

int SMDSPDevice::RefreshStatus() {
    ++refreshCount_;
    processing_ = true;
    return 1;
}

bool SMDSPDevice::IsProcessing() {
    return processing_;
}
bool SMDSPDevice::IsStalled() {
    return false;
}
int SMDSPDevice::SendData(const unsigned char*, unsigned int) {
    return -1;
}
int SMDSPDevice::SendParityData(const unsigned char*, unsigned int, EnumParity) {
    return -1;
}

bool SMDSPDevice::OpenPort() {
    // Only Modbus devices have a transport; a plain serial device has no port here.
    auto* modbus = dynamic_cast<SPModbus*>(this);
    return transport_ != nullptr && modbus != nullptr && transport_->OpenPort(*modbus);
}

void SMDSPDevice::ClosePort() {}
