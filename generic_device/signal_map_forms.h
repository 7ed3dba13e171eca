#pragma once

#include <map>
#include <string>
#include <utility>

#include <boost/property_tree/ptree_fwd.hpp>

namespace YAML {
class Node;
}

namespace generic_device {

// Signal name to (signal id, name); alarm name to alarm id.
using SignalIdMap = std::map<std::string, std::pair<std::string, std::string>>;
using AlarmIdMap = std::map<std::string, std::string>;

// The id and the name of a map value: the texts before and after its first
// comma; a value without a comma is both.
std::pair<std::string, std::string> SplitMapValue(const std::string& value);

// Stores the "AI" and "ALARM" sections of an INI tree, in file order. Both
// sections are required: a missing one throws ptree_bad_path, after the
// entries of "AI" have been stored.
void StoreIniSections(const boost::property_tree::ptree& tree, SignalIdMap& signals,
                      AlarmIdMap& alarms);

// Stores the "AI" and "ALARM" members of a YAML root, each when present.
// Errors are yaml-cpp's.
void StoreYamlSections(const YAML::Node& root, SignalIdMap& signals, AlarmIdMap& alarms);

}  // namespace generic_device
