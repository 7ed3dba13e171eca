#pragma once

#include "host/provider.h"

// Creates the monitor's device objects; keeps nothing between calls.
class qk52v_drProvider : public SMDSPDeviceProvider {
public:
    ~qk52v_drProvider() override;
    VDeviceInterface* create() const override;
};
