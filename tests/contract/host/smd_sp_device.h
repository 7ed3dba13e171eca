/*
 * Declares the serial layer between the logical device and the Modbus master, as a device is
 * compiled against it. Only derived classes can construct it.
 */
#pragma once

#include <cstdint>
#include <memory>

#include "host/smd_v_device.h"

// Device on a serial port.
class SMDSPDevice : public SMDVDevice {
public:
    ~SMDSPDevice() override;

    void Reset() override;
    bool Init(std::weak_ptr<SMDController> controller, unsigned int dataId,
              const Json::Value& config) override;

    // These virtuals take the table slots after those of SMDVDevice in this order, so moving or
    // inserting one shifts the slots that follow.
    virtual int RefreshStatus();
    virtual int process(unsigned char* data, unsigned int len);
    virtual bool IsProcessing();
    virtual bool IsStalled();
    virtual int SendData(const unsigned char* data, unsigned int len);
    virtual int SendParityData(const unsigned char* data, unsigned int len, EnumParity parity);
    virtual bool OpenPort();
    virtual void ClosePort();

protected:
    SMDSPDevice();

    std::int32_t baudRate_;
};
