#pragma once

#include <vector>

#include "tools/drvhost/config/member_description.h"
#include "tools/drvhost/points/device_points.h"

namespace drvhost {

// The point of each member of `members`, by its place in the description
// (null where the cycle has none), so that the outputs keep the
// description's order without searching the points for every member.
std::vector<const Point*> PointsOfMembers(const DevicePoints& points,
                                          const MemberDescription& members);

}  // namespace drvhost
