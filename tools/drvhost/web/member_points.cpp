/*
 * Walks the points once and puts each in its member's slot; points with undescribed names are
 * skipped. The result points into `points`, which must outlive it.
 */
#include "tools/drvhost/web/member_points.h"

namespace drvhost {

std::vector<const Point*> PointsOfMembers(const DevicePoints& points,
                                          const MemberDescription& members) {
    const std::vector<MemberMeaning>& described = members.Members();
    std::vector<const Point*> byMember(described.size(), nullptr);
    for (const Point& point : points.points) {
        const MemberMeaning* meaning = members.Find(point.name);
        // Relies on Find returning an element of `described`, so that the pointer difference is
        // its index.
        if (meaning != nullptr)
            byMember[static_cast<std::size_t>(meaning - described.data())] = &point;
    }
    return byMember;
}

}  // namespace drvhost
