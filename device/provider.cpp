#include <memory>

#include "device/qk52v_dr.h"
#include "device/qk52v_dr_provider.h"

qk52v_drProvider::~qk52v_drProvider() {}

VDeviceInterface* qk52v_drProvider::create() const {
    return new qk52v_dr();
}

extern "C" __attribute__((visibility("default"))) ProviderList get_providers() {
    return ProviderList{std::make_shared<qk52v_drProvider>()};
}
