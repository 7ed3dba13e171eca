#include <mutex>
#include <string>

#include "device/fixed_alarms.h"
#include "device/qk52v_dr.h"

namespace {

constexpr int kAlarmLevel = 2;

}  // namespace

// Reports the present state of every fixed alarm that has an id, in table
// order, numbering the calls of the cycle from alarmSeq_. The map's own
// texts serve as id and name: its key is the rule's name.
void qk52v_dr::RunCheckThreshold() {
    // The mode and the map may be replaced by InitSetting on another thread.
    std::lock_guard<std::mutex> lock(jsonMutex_);
    if (b_mode_ != 1) return;
    for (const FixedAlarm& rule : kFixedAlarms) {
        const auto found = alarmSignalIdMap_.find(rule.name);
        if (found == alarmSignalIdMap_.end() || found->second.empty()) continue;
        const std::string& id = found->second;
        const std::string& name = found->first;
        const bool active = data_.*rule.word == rule.active;
        const std::uint16_t seq = alarmSeq_++;
        CheckThresholdBool(kAlarmLevel, id, id, name, name, active, seq);
    }
}
