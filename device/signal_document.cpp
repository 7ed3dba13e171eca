#include <algorithm>
#include <charconv>
#include <cstddef>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>

#include "device/fixed_alarms.h"
#include "device/qk52v_dr.h"

namespace {

const char* const kStateTexts[] = {"正常", "告警", "未启用", "分闸", "无效值"};
enum StateText { kNormal, kAlarm, kNotEnabled, kOpen, kInvalid };

// A single-word field shown as the number it holds.
struct SystemWord {
    std::uint16_t qk52v_dr_Data_t::*field;
    const char* name;
};

constexpr SystemWord kSystemWords[] = {
    {&qk52v_dr_Data_t::hw_code, "系统硬件编码"},
    {&qk52v_dr_Data_t::sw_version, "系统软件版本号"},
    {&qk52v_dr_Data_t::serial_hi, "系统序列号高字"},
    {&qk52v_dr_Data_t::serial_lo, "系统序列号低字"},
};

// A two-register quantity of a feed, its document name and divisor.
struct FeedSignal {
    qk52v_dr_Word32_t qk52v_dr_Feed_t::*field;
    const char* names[2];  // feed A, feed B
    bool isSigned;
    double divisor;  // 0: shown unscaled
};

constexpr FeedSignal kFeedSignals[] = {
    {&qk52v_dr_Feed_t::freq, {"A路进线-电压线频率", "B路进线-电压线频率"}, false, 100},
    {&qk52v_dr_Feed_t::ua, {"A路进线-A相电压", "B路进线-A相电压"}, false, 100},
    {&qk52v_dr_Feed_t::ub, {"A路进线-B相电压", "B路进线-B相电压"}, false, 100},
    {&qk52v_dr_Feed_t::uc, {"A路进线-C相电压", "B路进线-C相电压"}, false, 100},
    {&qk52v_dr_Feed_t::uab, {"A路进线-AB线电压", "B路进线-AB线电压"}, false, 100},
    {&qk52v_dr_Feed_t::ubc, {"A路进线-BC线电压", "B路进线-BC线电压"}, false, 100},
    {&qk52v_dr_Feed_t::uca, {"A路进线-CA线电压", "B路进线-CA线电压"}, false, 100},
    {&qk52v_dr_Feed_t::ia, {"A路进线-A相电流", "B路进线-A相电流"}, false, 100},
    {&qk52v_dr_Feed_t::ib, {"A路进线-B相电流", "B路进线-B相电流"}, false, 100},
    {&qk52v_dr_Feed_t::ic, {"A路进线-C相电流", "B路进线-C相电流"}, false, 100},
    {&qk52v_dr_Feed_t::pa, {"A路进线-A相有功功率", "B路进线-A相有功功率"}, true, 0},
    {&qk52v_dr_Feed_t::pb, {"A路进线-B相有功功率", "B路进线-B相有功功率"}, true, 0},
    {&qk52v_dr_Feed_t::pc, {"A路进线-C相有功功率", "B路进线-C相有功功率"}, true, 0},
    {&qk52v_dr_Feed_t::p_sum, {"A路进线-合相有功功率", "B路进线-合相有功功率"}, true, 0},
    {&qk52v_dr_Feed_t::qa, {"A路进线-A相无功功率", "B路进线-A相无功功率"}, true, 0},
    {&qk52v_dr_Feed_t::qb, {"A路进线-B相无功功率", "B路进线-B相无功功率"}, true, 0},
    {&qk52v_dr_Feed_t::qc, {"A路进线-C相无功功率", "B路进线-C相无功功率"}, true, 0},
    {&qk52v_dr_Feed_t::q_sum, {"A路进线-合相无功功率", "B路进线-合相无功功率"}, true, 0},
    {&qk52v_dr_Feed_t::pfa, {"A路进线-A相功率因数", "B路进线-A相功率因数"}, true, 10000},
    {&qk52v_dr_Feed_t::pfb, {"A路进线-B相功率因数", "B路进线-B相功率因数"}, true, 10000},
    {&qk52v_dr_Feed_t::pfc, {"A路进线-C相功率因数", "B路进线-C相功率因数"}, true, 10000},
    {&qk52v_dr_Feed_t::pf_sum, {"A路进线-合相功率因数", "B路进线-合相功率因数"}, true, 10000},
};

// A single-word quantity shown as a float quotient widened to double.
struct WordSignal {
    std::uint16_t qk52v_dr_Data_t::*field;
    const char* name;
    float divisor;
};

constexpr WordSignal kWordSignals[] = {
    {&qk52v_dr_Data_t::temperature, "环境温度", 10.0f},
    {&qk52v_dr_Data_t::humidity, "环境湿度", 10.0f},
    {&qk52v_dr_Data_t::u_unbal_a, "A路进线-电压不平衡度", 100.0f},
    {&qk52v_dr_Data_t::u_unbal_b, "B路进线-电压不平衡度", 100.0f},
    {&qk52v_dr_Data_t::i_unbal_a, "A路进线-电流不平衡度", 100.0f},
    {&qk52v_dr_Data_t::i_unbal_b, "B路进线-电流不平衡度", 100.0f},
};

// A status word with its state texts for the codes 0 to 3; its alarms are
// the fixed alarms read from the same word.
struct StatusGroup {
    std::uint16_t qk52v_dr_Data_t::*field;
    const char* stateName;
    StateText codes[4];
};

constexpr StatusGroup kStatusGroups[] = {
    {&qk52v_dr_Data_t::spd_switch_a,
     "A路进线防雷器开关状态",
     {kNormal, kAlarm, kNotEnabled, kInvalid}},
    {&qk52v_dr_Data_t::spd_switch_b,
     "B路进线防雷器开关状态",
     {kNormal, kAlarm, kNotEnabled, kInvalid}},
    {&qk52v_dr_Data_t::sys_alarm, "系统总告警状态", {kNormal, kAlarm, kInvalid, kInvalid}},
    {&qk52v_dr_Data_t::breaker_a, "A路进线总开关状态", {kNormal, kAlarm, kNotEnabled, kOpen}},
    {&qk52v_dr_Data_t::spd_a, "A路进线防雷器状态", {kNormal, kAlarm, kInvalid, kInvalid}},
    {&qk52v_dr_Data_t::breaker_b, "B路进线总开关状态", {kNormal, kAlarm, kNotEnabled, kOpen}},
    {&qk52v_dr_Data_t::spd_b, "B路进线防雷器状态", {kNormal, kAlarm, kInvalid, kInvalid}},
};

double FeedValue(const FeedSignal& signal, const qk52v_dr_Feed_t& feed) {
    const qk52v_dr_Word32_t& words = feed.*signal.field;
    const double raw = signal.isSigned ? static_cast<double>(words.Signed())
                                       : static_cast<double>(words.Unsigned());
    return signal.divisor == 0 ? raw : raw / signal.divisor;
}

// year-month-day hour:minute:second, decimal without leading zeros.
std::string TimeText(const qk52v_dr_Time_t& t) {
    char text[32];
    char* const end = text + sizeof text;
    char* at = text;
    const unsigned fields[] = {t.year, t.month, t.day, t.hour, t.minute, t.second};
    const char separators[] = {'-', '-', ' ', ':', ':'};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        if (i > 0) *at++ = separators[i - 1];
        at = std::to_chars(at, end, fields[i]).ptr;
    }
    return std::string(text, at);
}

// Whether the document holds `name` as something other than a number.
bool IsTextMember(const std::string& name) {
    if (name == "AlertArray" || name == "更新时间") return true;
    return std::any_of(std::begin(kStatusGroups), std::end(kStatusGroups),
                       [&name](const StatusGroup& group) { return name == group.stateName; }) ||
           std::any_of(std::begin(kFixedAlarms), std::end(kFixedAlarms),
                       [&name](const FixedAlarm& alarm) { return name == alarm.name; });
}

}  // namespace

// Rebuilds the document from the record of the last completed cycle, once per
// completion (and when the cycle's time is moved). A document whose
// "AlertArray" is not an object fails at its first alarm, after the members
// written before it.
void qk52v_dr::GenJsonData() {
    std::lock_guard<std::mutex> lock(jsonMutex_);
    const boost::posix_time::ptime cycleTime = CycleTime();
    if (completions_ == jsonDataCompletion_ && cycleTime == jsonDataTime_) return;
    jsonDataCompletion_ = completions_;
    jsonDataTime_ = cycleTime;
    const qk52v_dr_Data_t& record = completedData_;

    for (const SystemWord& word : kSystemWords) {
        jsonData_[word.name] = static_cast<double>(record.*word.field);
    }
    for (std::size_t side = 0; side < 2; ++side) {
        const qk52v_dr_Feed_t& feed = side == 0 ? record.feed_a : record.feed_b;
        for (const FeedSignal& signal : kFeedSignals) {
            jsonData_[signal.names[side]] = FeedValue(signal, feed);
        }
    }
    for (const WordSignal& signal : kWordSignals) {
        jsonData_[signal.name] =
            static_cast<double>(static_cast<float>(record.*signal.field) / signal.divisor);
    }
    Json::Value& alerts = jsonData_["AlertArray"];
    for (const StatusGroup& group : kStatusGroups) {
        const std::uint16_t word = record.*group.field;
        jsonData_[group.stateName] = kStateTexts[word < 4 ? group.codes[word] : kInvalid];
        for (const FixedAlarm& alarm : kFixedAlarms) {
            if (alarm.word != group.field) continue;
            const bool active = word == alarm.active;
            jsonData_[alarm.name] = kStateTexts[active ? kAlarm : kNormal];
            alerts[alarm.name] = active;
        }
    }
    jsonData_["更新时间"] = TimeText(record.update_time);
}

// Names each mapped signal that the document holds as text, which mode 1
// leaves unchecked. Signals with a short id were named when the map was read.
void qk52v_dr::ReportTextSignals() const {
    for (const auto& signal : aiSignalIdMap_) {
        const std::string& id = signal.second.first;
        if (!IsTextMember(signal.first) || generic_device::IsShortSignalId(id)) continue;
        std::cout << "signal " << signal.first << " id " << id
                  << " is not a number: no threshold or report check" << std::endl;
    }
}
