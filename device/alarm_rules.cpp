#include <mutex>
#include <string>
#include <vector>

#include "device/fixed_alarms.h"
#include "device/qk52v_dr.h"

namespace {

constexpr int kAlarmLevel = 2;

// A fixed alarm as its call reports it.
struct FixedAlarmState {
    std::string id;
    std::string name;
    bool active;
};

}  // namespace

// Reports the present state of every fixed alarm that has an id, in table
// order, numbering the calls of the cycle from alarmSeq_. The map's own
// texts serve as id and name: its key is the rule's name. The mode and the
// map may be replaced by InitSetting on another thread, so they are read
// under jsonMutex_; the host is called after it is released, since a host
// may call back into the device from the call.
void qk52v_dr::RunCheckThreshold() {
    std::vector<FixedAlarmState> states;
    {
        std::lock_guard<std::mutex> lock(jsonMutex_);
        if (b_mode_ != 1) return;
        for (const FixedAlarm& rule : kFixedAlarms) {
            const auto found = alarmSignalIdMap_.find(rule.name);
            if (found == alarmSignalIdMap_.end() || found->second.empty()) continue;
            states.push_back({found->second, found->first, data_.*rule.word == rule.active});
        }
    }
    for (const FixedAlarmState& state : states) {
        const std::uint16_t seq = alarmSeq_++;
        CheckThresholdBool(kAlarmLevel, state.id, state.id, state.name, state.name, state.active,
                           seq);
    }
}
