#pragma once

#include <string>
#include <vector>

#include <json/value.h>

#include "tools/drvhost/report/alarm_board.h"

namespace drvhost {

// What a person sees of a completed cycle: both feeds, the climate, the state
// texts and the active alarms, from the device's signal document. A value the
// document lacks shows as "-". `lineSeconds` runs from the first request to
// the last reply, `seconds` to the end of the device's handling of it.
std::string CycleView(unsigned long cycle, int requests, double lineSeconds, double seconds,
                      const Json::Value& document, const std::vector<AlarmReport>& active);

}  // namespace drvhost
