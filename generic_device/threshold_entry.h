#pragma once

#include <map>
#include <string>
#include <tuple>

// Alarm id, threshold, recovery value, raised, level.
using ThresholdEntry = std::tuple<std::string, float, float, bool, int>;
// Signal name to its threshold of one kind.
using ThresholdMap = std::map<std::string, ThresholdEntry>;
