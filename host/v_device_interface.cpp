/*
 * Supplies the root defaults: a value query throws std::out_of_range and a cached image is
 * refused, until a device overrides them.
 */
#include "host/v_device_interface.h"

#include <stdexcept>

VDeviceInterface::VDeviceInterface() = default;
VDeviceInterface::~VDeviceInterface() = default;

double VDeviceInterface::Get_Value(unsigned int, const std::string&) const {
    throw std::out_of_range("数据未就绪");
}

bool VDeviceInterface::LoadFromCache(const unsigned char*, int) {
    return false;
}
