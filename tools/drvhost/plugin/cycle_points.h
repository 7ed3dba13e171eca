#pragma once

#include <cstdint>

#include "tools/drvhost/config/member_description.h"
#include "tools/drvhost/points/device_points.h"

class VDeviceInterface;

namespace drvhost {

// The one reading of a completed cycle: the device's document through its
// address, copied once so that other threads may show it while the device
// builds the next, and turned into points. Runs on the device's polling
// thread. No text is made and none is parsed.
DevicePoints ReadCyclePoints(VDeviceInterface& device, const MemberDescription& members,
                             std::uint32_t dataId, std::uint64_t seq, std::int64_t utcSeconds);

}  // namespace drvhost
