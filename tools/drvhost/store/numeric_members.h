#pragma once

#include <string>
#include <vector>

namespace drvhost {

// One numeric member of a device's document.
struct NumericMember {
    std::string name;
    double value = 0;
};

// The top-level numeric members of a document's text (a flat JSON object),
// ordered by name; none when the text is empty or no JSON object.
// Texts, booleans, arrays and nested objects are left out.
std::vector<NumericMember> NumericMembers(const std::string& documentText);

}  // namespace drvhost
