#include <string>

#include "device/qk52v_dr.h"

namespace {

// A fixed alarm of the unit: active when its status word holds `active`.
struct AlarmRule {
    const char* name;
    std::uint16_t qk52v_dr_Data_t::*word;
    std::uint16_t active;
};

constexpr AlarmRule kAlarmRules[] = {
    {"A路进线防雷器开关告警", &qk52v_dr_Data_t::spd_switch_a, 1},
    {"B路进线防雷器开关告警", &qk52v_dr_Data_t::spd_switch_b, 1},
    {"系统总告警", &qk52v_dr_Data_t::sys_alarm, 1},
    {"A路进线总开关告警", &qk52v_dr_Data_t::breaker_a, 1},
    {"A路进线总开关分闸", &qk52v_dr_Data_t::breaker_a, 3},
    {"A路进线防雷器告警", &qk52v_dr_Data_t::spd_a, 1},
    {"B路进线总开关告警", &qk52v_dr_Data_t::breaker_b, 1},
    {"B路进线总开关分闸", &qk52v_dr_Data_t::breaker_b, 3},
    {"B路进线防雷器告警", &qk52v_dr_Data_t::spd_b, 1},
};
constexpr int kAlarmLevel = 2;

}  // namespace

// Reports the present state of every fixed alarm that has an id, in table
// order, numbering the calls of the cycle from alarmSeq_. The map's own
// texts serve as id and name: its key is the rule's name.
void qk52v_dr::RunCheckThreshold() {
    if (b_mode_ != 1) return;
    for (const AlarmRule& rule : kAlarmRules) {
        const auto found = alarmSignalIdMap_.find(rule.name);
        if (found == alarmSignalIdMap_.end() || found->second.empty()) continue;
        const std::string& id = found->second;
        const std::string& name = found->first;
        const bool active = data_.*rule.word == rule.active;
        const std::uint16_t seq = alarmSeq_++;
        CheckThresholdBool(kAlarmLevel, id, id, name, name, active, seq);
    }
}
