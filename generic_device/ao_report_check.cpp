#include "generic_device/ao_report_check.h"

namespace generic_device {

bool AoReportDue(const SMDVDevice::BAOSetting& setting, float value, std::time_t now) {
    const float last = setting.lastReportValue;
    if (setting.absEnabled &&
        (value > last + setting.absThreshold || value < last - setting.absThreshold)) {
        return true;
    }
    // The band's edges are (100 + p) × L / 100 and (100 − p) × L / 100 in
    // single precision, rounded as a host that computes them so expects. For
    // a negative L the first edge lies below the second, so every value is
    // beyond one of them: hosts rely on that report in every cycle.
    const float percent = setting.percentThreshold;
    const float above = (100.0f + percent) * last / 100.0f;
    const float below = (100.0f - percent) * last / 100.0f;
    if (setting.percentEnabled && (value > above || value < below)) return true;
    // In double: a float holds present epoch seconds only to 128 s, which
    // would stretch or shrink short periods by minutes.
    return setting.periodEnabled &&
           static_cast<double>(now) > static_cast<double>(setting.lastReportTime) +
                                          static_cast<double>(setting.periodMinutes) * 60.0;
}

bool ReportIfDue(SMDVDevice::BAOSetting& setting, float value, std::time_t now) {
    if (!AoReportDue(setting, value, now)) return false;
    setting.lastReportValue = value;
    setting.lastReportTime = static_cast<std::uint32_t>(now);
    return true;
}

bool TakeAoReport(AoSettingMap& settings, const std::string& templateId, const std::string& id,
                  float value, std::time_t now) {
    if (settings.empty()) return false;
    auto found = settings.find(id);
    if (found == settings.end()) {
        const auto model = settings.find(templateId);
        if (model == settings.end()) return false;
        found = settings.emplace(id, model->second).first;
    }
    return ReportIfDue(found->second, value, now);
}

}  // namespace generic_device
