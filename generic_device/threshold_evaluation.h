#pragma once

#include <string>

#include "generic_device/threshold_entry.h"

namespace generic_device {

// A number as alarm texts show it: as boost::lexical_cast<std::string> writes
// a float (nine significant digits, "nan", "inf").
std::string NumberText(float value);

// What one evaluated threshold reports to the host.
struct ThresholdOutcome {
    bool active;
    std::string valueText;
    std::string description;  // empty unless active
};

// Moves the entry's raised state by `value` with hysteresis: an upper limit
// is raised at or above its threshold and cleared at or below its recovery
// value, a lower limit the other way round. NaN changes nothing.
ThresholdOutcome EvaluateThreshold(ThresholdEntry& entry, float value, bool upper);

}  // namespace generic_device
