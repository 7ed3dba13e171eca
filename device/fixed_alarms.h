#pragma once

#include <cstdint>

#include "device/qk52v_dr_data.h"

// A fixed alarm of the unit: active when its status word holds `active`.
struct FixedAlarm {
    const char* name;
    std::uint16_t qk52v_dr_Data_t::*word;
    std::uint16_t active;
};

// The unit's nine fixed alarms in status-word order. The document's alarm
// texts and "AlertArray" and the fixed alarm rules all read this table.
inline constexpr FixedAlarm kFixedAlarms[] = {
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
