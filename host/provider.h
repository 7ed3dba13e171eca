#pragma once

#include <memory>
#include <vector>

#include "host/host_api.h"
#include "host/v_device_interface.h"

// Device factory of a plug-in. Virtual table: destructor, deleting
// destructor, create.
class HOST_API Provider {
public:
    Provider() = default;
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;
    virtual ~Provider();
    // A new device owned by the caller, destroyed through its virtual destructor.
    virtual VDeviceInterface* create() const = 0;
};

// Factory base of serial-port devices.
class HOST_API SMDSPDeviceProvider : public Provider {
public:
    ~SMDSPDeviceProvider() override;
};

using ProviderList = std::vector<std::shared_ptr<Provider>>;
// Signature of the function every plug-in exports as "get_providers".
using GetProvidersFunction = ProviderList (*)();
constexpr const char* kGetProvidersSymbol = "get_providers";
