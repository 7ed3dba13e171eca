#pragma once

#include <json/value.h>

#include "generic_device/threshold_entry.h"

namespace generic_device {

// The four threshold maps of a device, by kind.
struct ThresholdMaps {
    ThresholdMap& up;
    ThresholdMap& up2;
    ThresholdMap& low;
    ThresholdMap& low2;
};

// Empties the four maps and fills them from the threshold form of the
// settings member "thresholdSetting". Incomplete entries and kinds are
// skipped; a member without a text form raises the JSON library's error.
void LoadThresholdMaps(const Json::Value& settings, ThresholdMaps maps);

}  // namespace generic_device
