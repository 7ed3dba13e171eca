/*
 * Lists a device's numeric values by name; a document given as text is parsed and built into
 * points first, so both forms pass the same filter.
 */
#include "tools/drvhost/store/numeric_members.h"

#include <json/reader.h>
#include <json/value.h>

#include <memory>

namespace drvhost {

std::vector<NumericMember> NumericMembers(const DevicePoints& points) {
    std::vector<NumericMember> members;
    for (const Point& point : points.points) {
        if (point.numeric) members.push_back({point.name, point.number});
    }
    return members;
}

std::vector<NumericMember> NumericMembers(const std::string& documentText) {
    if (documentText.empty()) return {};
    auto document = std::make_shared<Json::Value>();
    Json::Reader reader;
    const char* begin = documentText.data();
    // False keeps the reader from collecting the JSON's comments. Valid JSON that is an array or a
    // number also gives no members.
    if (!reader.parse(begin, begin + documentText.size(), *document, false) ||
        !document->isObject()) {
        return {};
    }
    return NumericMembers(BuildPoints(std::move(document), MemberDescription(), 0, 0, 0));
}

}  // namespace drvhost
