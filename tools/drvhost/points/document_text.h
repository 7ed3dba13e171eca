#pragma once

#include <string>

#include "tools/drvhost/points/device_points.h"

namespace drvhost {

// The points' document as the device writes it for control code 801, byte
// for byte, for the outputs whose formats still carry it whole; empty when
// the device gave none.
std::string DocumentText(const DevicePoints& points);

}  // namespace drvhost
