/*
 * Exports get_providers under an unmangled name; the provider it returns makes a new qk52v_dr on
 * each create call.
 */
#include <memory>
#include <vector>

#include "device/qk52v_dr.h"
#include "device/qk52v_dr_provider.h"

qk52v_drProvider::~qk52v_drProvider() {}

VDeviceInterface* qk52v_drProvider::create() const {
    return new qk52v_dr();
}

extern "C" __attribute__((visibility("default"))) std::vector<std::shared_ptr<Provider>>
get_providers() {
    return {std::make_shared<qk52v_drProvider>()};
}
