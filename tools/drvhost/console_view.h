#pragma once

#include <string>
#include <vector>

#include <json/value.h>

#include "tools/drvhost/alarm_board.h"

namespace drvhost {

// What a person sees of a completed cycle: both feeds, the climate, the state
// texts and the active alarms, from the device's signal document. A value the
// document lacks shows as "-".
std::string CycleView(unsigned long cycle, double seconds, int requests,
                      const Json::Value& document, const std::vector<AlarmReport>& active);

}  // namespace drvhost
