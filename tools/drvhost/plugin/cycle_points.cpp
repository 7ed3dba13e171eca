/*
 * Takes one snapshot of a device's document and hands it, shared and read-only, to the point
 * builder with the cycle's number and time.
 */
#include "tools/drvhost/plugin/cycle_points.h"

#include <memory>

#include "tools/drvhost/plugin/device_control.h"

namespace drvhost {

DevicePoints ReadCyclePoints(VDeviceInterface& device, const MemberDescription& members,
                             std::uint32_t dataId, std::uint64_t seq, std::int64_t utcSeconds) {
    const Json::Value* address = DocumentAddress(device);
    std::shared_ptr<const Json::Value> document;
    // A missing or null document leaves the pointer empty; BuildPoints is still called.
    if (address != nullptr && !address->isNull()) {
        document = std::make_shared<const Json::Value>(*address);
    }
    return BuildPoints(std::move(document), members, dataId, seq, utcSeconds);
}

}  // namespace drvhost
