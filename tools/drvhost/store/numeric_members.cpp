/*
 * Parses a document's text with JsonCpp and copies its top-level numbers out as doubles, giving an
 * empty list for text that does not parse to an object.
 */
#include "tools/drvhost/store/numeric_members.h"

#include <json/reader.h>
#include <json/value.h>

namespace drvhost {

std::vector<NumericMember> NumericMembers(const std::string& documentText) {
    std::vector<NumericMember> members;
    if (documentText.empty()) return members;
    Json::Value document;
    Json::Reader reader;
    const char* begin = documentText.data();
    if (!reader.parse(begin, begin + documentText.size(), document, false) ||
        !document.isObject()) {
        return members;
    }
    for (auto member = document.begin(); member != document.end(); ++member) {
        const Json::ValueType type = member->type();
        // Tested by exact type, because JsonCpp also converts booleans and null to double.
        if (type != Json::intValue && type != Json::uintValue && type != Json::realValue) continue;
        members.push_back({member.name(), member->asDouble()});
    }
    return members;
}

}  // namespace drvhost
