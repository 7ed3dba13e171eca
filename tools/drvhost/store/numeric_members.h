#pragma once

#include <string>
#include <vector>

#include "tools/drvhost/points/device_points.h"

namespace drvhost {

// One numeric member of a device's document.
struct NumericMember {
    std::string name;
    double value = 0;
};

// A cycle's numeric points, by their members' names in the document, in the
// points' order (by name). State texts and alarms are left out.
std::vector<NumericMember> NumericMembers(const DevicePoints& points);

// The same for a document's text (a flat JSON object), for what has only
// the text; none when the text is empty or no JSON object.
std::vector<NumericMember> NumericMembers(const std::string& documentText);

}  // namespace drvhost
