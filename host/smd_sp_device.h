#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/host_api.h"
#include "host/smd_v_device.h"

namespace host {
class ModbusTransport;
}

// Device on a serial port: owns the line settings and forwards port access to
// the ModbusTransport that the host program attached.
class HOST_API SMDSPDevice : public SMDVDevice {
public:
    SMDSPDevice();
    ~SMDSPDevice() override;

    void Reset() override;
    bool Init(std::weak_ptr<SMDController> controller, unsigned int dataId,
              const Json::Value& config) override;

    virtual int RefreshStatus();
    virtual int process(unsigned char* data, unsigned int len) = 0;
    virtual bool IsProcessing();
    virtual bool IsStalled();
    virtual int SendData(const unsigned char* data, unsigned int len);
    virtual int SendParityData(const unsigned char* data, unsigned int len, EnumParity parity);
    virtual bool OpenPort();
    virtual void ClosePort();

    // Host-side wiring and inspection, not part of the virtual table.
    void AttachTransport(host::ModbusTransport* transport) { transport_ = transport; }
    host::ModbusTransport* Transport() const { return transport_; }
    std::int32_t BaudRate() const { return baudRate_; }
    unsigned long RefreshCount() const { return refreshCount_; }

protected:
    // Unset until the device or the host's settings give the line speed.
    std::int32_t baudRate_ = 0;
    EnumParity parity_ = EnumParity::None;
    bool processing_ = false;

private:
    host::ModbusTransport* transport_ = nullptr;
    std::weak_ptr<SMDController> controller_;
    unsigned long refreshCount_ = 0;
};
