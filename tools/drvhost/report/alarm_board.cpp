/*
 * Keeps the latest report of each alarm, identified by its texts a and b, and compares active
 * flags to tell a raise or a clear from a repeat.
 */
#include "tools/drvhost/report/alarm_board.h"

namespace drvhost {

std::string AlarmReport::Text() const {
    if (a == b) return d + " [" + a + "]";
    return a + (d.empty() ? " = " + c : " " + d) + " [" + b + "]";
}

AlarmBoard::Change AlarmBoard::Report(const AlarmReport& report) {
    auto& known = alarms_[{report.a, report.b}];
    // Read before the assignment below, which overwrites it through the reference. An unseen alarm
    // starts inactive, so a first report that is inactive gives None.
    const bool wasActive = known.active;
    known = report;
    if (report.active && !wasActive) return Change::Raised;
    if (!report.active && wasActive) return Change::Cleared;
    return Change::None;
}

std::vector<AlarmReport> AlarmBoard::Active() const {
    std::vector<AlarmReport> active;
    for (const auto& entry : alarms_) {
        if (entry.second.active) active.push_back(entry.second);
    }
    return active;
}

}  // namespace drvhost
