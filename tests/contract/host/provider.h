#pragma once

#include "host/v_device_interface.h"

// Device factory of a plug-in.
class Provider {
public:
    virtual ~Provider();
    virtual VDeviceInterface* create() const = 0;

protected:
    Provider();
};

// Factory base of serial-port devices.
class SMDSPDeviceProvider : public Provider {
public:
    ~SMDSPDeviceProvider() override;
};
