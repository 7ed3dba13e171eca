#pragma once

#include <map>
#include <string>

#include <json/value.h>

namespace generic_device {

// Prints the identifier form of the settings member "thresholdSetting": one
// report per member with its alarm identifiers and the level and value the
// host holds under the member's name (an absent name gets a zero entry in
// both tables). Stores nothing.
void PrintThresholdIdentifiers(const Json::Value& settings, unsigned int dataId,
                               std::map<std::string, int>& levels,
                               std::map<std::string, float>& values);

}  // namespace generic_device
