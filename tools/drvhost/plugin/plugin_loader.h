#pragma once

#include <memory>
#include <string>

#include "host/provider.h"
#include "host/v_device_interface.h"

namespace drvhost {

struct DeviceDeleter {
    void operator()(VDeviceInterface* device) const { delete device; }
};
using DevicePtr = std::unique_ptr<VDeviceInterface, DeviceDeleter>;

// A plug-in opened with dlopen and its providers. Devices it created must be
// gone before it is.
class LoadedPlugin {
public:
    // Throws tools::UsageError when the file cannot be loaded or has no
    // get_providers, or when that yields no provider.
    explicit LoadedPlugin(const std::string& path);
    ~LoadedPlugin();
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    // A device from the first provider; throws tools::UsageError if none.
    DevicePtr CreateDevice();

private:
    std::string path_;
    void* handle_ = nullptr;
    ProviderList providers_;
};

}  // namespace drvhost
