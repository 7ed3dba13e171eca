#pragma once

#include <ctime>
#include <map>
#include <string>

#include "host/smd_v_device.h"

namespace generic_device {

using AoSettingMap = std::map<std::string, SMDVDevice::BAOSetting>;

// Whether `value` is due for report under `setting` at `now`: it moved beyond
// the absolute or percentage band around the last reported value, or the
// reporting period has run out. Every enabled test counts; none enabled, none due.
bool AoReportDue(const SMDVDevice::BAOSetting& setting, float value, std::time_t now);

// When `value` is due under `setting` at `now`, makes it the setting's last
// report (value and time) and answers true; otherwise changes nothing.
bool ReportIfDue(SMDVDevice::BAOSetting& setting, float value, std::time_t now);

// Decides the analogue report of `value` under the setting of `id`; when `id`
// has none, it first gets a copy of the setting of `templateId`, if that has
// one. A due value becomes the setting's last report (value and time `now`)
// and the result is true; otherwise nothing changes but the copy.
bool TakeAoReport(AoSettingMap& settings, const std::string& templateId, const std::string& id,
                  float value, std::time_t now);

}  // namespace generic_device
