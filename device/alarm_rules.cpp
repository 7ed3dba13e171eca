#include <array>
#include <string>
#include <string_view>

#include "device/qk52v_dr.h"
#include "generic_device/name_order.h"
#include "generic_device/short_text.h"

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
constexpr std::size_t kRuleCount = std::size(kAlarmRules);

constexpr std::array<const char*, kRuleCount> RuleNames() {
    std::array<const char*, kRuleCount> names{};
    for (std::size_t i = 0; i < kRuleCount; ++i) names[i] = kAlarmRules[i].name;
    return names;
}
constexpr auto kRuleNames = RuleNames();
constexpr auto kRuleOrder = generic_device::NameOrder(kRuleNames);
constexpr auto kRuleLengths = generic_device::NameLengths(kRuleNames);

constexpr int kAlarmLevel = 2;

using AlarmEntry = std::pair<const std::string, std::string>;

// The map's entry of every rule, or null: one walk along the map, which
// orders its names as kRuleOrder does, with no key text built.
std::array<const AlarmEntry*, kRuleCount> FindRules(
    const std::map<std::string, std::string>& alarms) {
    std::array<const AlarmEntry*, kRuleCount> entries{};
    auto at = alarms.begin();
    for (const std::size_t rule : kRuleOrder) {
        const std::string_view name(kRuleNames[rule], kRuleLengths[rule]);
        int order = -1;
        while (at != alarms.end() && (order = generic_device::CompareText(at->first, name)) < 0) {
            ++at;
        }
        if (at != alarms.end() && order == 0) entries[rule] = &*at++;
    }
    return entries;
}

}  // namespace

// Reports the present state of every fixed alarm that has an id, in table
// order, numbering the calls of the cycle from alarmSeq_. The map's own
// texts serve as id and name: its key is the rule's name.
void qk52v_dr::RunCheckThreshold() {
    if (b_mode_ != 1) return;
    const auto entries = FindRules(alarmSignalIdMap_);
    for (std::size_t rule = 0; rule < kRuleCount; ++rule) {
        const AlarmEntry* entry = entries[rule];
        if (entry == nullptr || entry->second.empty()) continue;
        const std::string& id = entry->second;
        const std::string& name = entry->first;
        const bool active = data_.*kAlarmRules[rule].word == kAlarmRules[rule].active;
        const std::uint16_t seq = alarmSeq_++;
        CheckThresholdBool(kAlarmLevel, id, id, name, name, active, seq);
    }
}
