#include <cstddef>
#include <mutex>
#include <string>

#include "device/qk52v_dr.h"

namespace {

const char* const kStateTexts[] = {"正常", "告警", "未启用", "分闸", "无效值"};
enum StateText { kNormal, kAlarm, kNotEnabled, kOpen, kInvalid };

// A two-register quantity of a feed, its document name and divisor.
struct FeedSignal {
    qk52v_dr_Word32_t qk52v_dr_Feed_t::*field;
    const char* names[2];  // feed A, feed B
    bool isSigned;
    double divisor;  // 0: shown unscaled
};

const FeedSignal kFeedSignals[] = {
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

const WordSignal kWordSignals[] = {
    {&qk52v_dr_Data_t::temperature, "环境温度", 10.0f},
    {&qk52v_dr_Data_t::humidity, "环境湿度", 10.0f},
    {&qk52v_dr_Data_t::u_unbal_a, "A路进线-电压不平衡度", 100.0f},
    {&qk52v_dr_Data_t::u_unbal_b, "B路进线-电压不平衡度", 100.0f},
    {&qk52v_dr_Data_t::i_unbal_a, "A路进线-电流不平衡度", 100.0f},
    {&qk52v_dr_Data_t::i_unbal_b, "B路进线-电流不平衡度", 100.0f},
};

// An alarm read from a status word: active when the word equals `active`.
struct AlarmMember {
    const char* name;
    std::uint16_t active;
};

// A status word with its state texts for the codes 0 to 3 and its alarms.
struct StatusGroup {
    std::uint16_t qk52v_dr_Data_t::*field;
    const char* stateName;
    StateText codes[4];
    AlarmMember alarms[2];
    std::size_t alarmCount;
};

const StatusGroup kStatusGroups[] = {
    {&qk52v_dr_Data_t::spd_switch_a,
     "A路进线防雷器开关状态",
     {kNormal, kAlarm, kNotEnabled, kInvalid},
     {{"A路进线防雷器开关告警", 1}, {}},
     1},
    {&qk52v_dr_Data_t::spd_switch_b,
     "B路进线防雷器开关状态",
     {kNormal, kAlarm, kNotEnabled, kInvalid},
     {{"B路进线防雷器开关告警", 1}, {}},
     1},
    {&qk52v_dr_Data_t::sys_alarm,
     "系统总告警状态",
     {kNormal, kAlarm, kInvalid, kInvalid},
     {{"系统总告警", 1}, {}},
     1},
    {&qk52v_dr_Data_t::breaker_a,
     "A路进线总开关状态",
     {kNormal, kAlarm, kNotEnabled, kOpen},
     {{"A路进线总开关告警", 1}, {"A路进线总开关分闸", 3}},
     2},
    {&qk52v_dr_Data_t::spd_a,
     "A路进线防雷器状态",
     {kNormal, kAlarm, kInvalid, kInvalid},
     {{"A路进线防雷器告警", 1}, {}},
     1},
    {&qk52v_dr_Data_t::breaker_b,
     "B路进线总开关状态",
     {kNormal, kAlarm, kNotEnabled, kOpen},
     {{"B路进线总开关告警", 1}, {"B路进线总开关分闸", 3}},
     2},
    {&qk52v_dr_Data_t::spd_b,
     "B路进线防雷器状态",
     {kNormal, kAlarm, kInvalid, kInvalid},
     {{"B路进线防雷器告警", 1}, {}},
     1},
};

double FeedValue(const FeedSignal& signal, const qk52v_dr_Feed_t& feed) {
    const qk52v_dr_Word32_t& words = feed.*signal.field;
    const double raw = signal.isSigned ? static_cast<double>(words.Signed())
                                       : static_cast<double>(words.Unsigned());
    return signal.divisor == 0 ? raw : raw / signal.divisor;
}

std::string TimeText(const ttime_t& t) {
    return std::to_string(t.year) + "-" + std::to_string(t.month) + "-" + std::to_string(t.day) +
           " " + std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" +
           std::to_string(t.second);
}

}  // namespace

void qk52v_dr::GenJsonData() {
    std::lock_guard<std::mutex> lock(jsonMutex_);
    const boost::posix_time::ptime cycleTime = dataTime_.load();
    if (cycleTime == jsonDataTime_) return;
    jsonDataTime_ = cycleTime;

    jsonData_["系统硬件编码"] = static_cast<double>(data_.hw_code);
    jsonData_["系统软件版本号"] = static_cast<double>(data_.sw_version);
    jsonData_["系统序列号高字"] = static_cast<double>(data_.serial_hi);
    jsonData_["系统序列号低字"] = static_cast<double>(data_.serial_lo);
    for (const qk52v_dr_Feed_t* feed : {&data_.feed_a, &data_.feed_b}) {
        const std::size_t side = feed == &data_.feed_a ? 0 : 1;
        for (const FeedSignal& signal : kFeedSignals) {
            jsonData_[signal.names[side]] = FeedValue(signal, *feed);
        }
    }
    for (const WordSignal& signal : kWordSignals) {
        jsonData_[signal.name] =
            static_cast<double>(static_cast<float>(data_.*signal.field) / signal.divisor);
    }
    Json::Value& alerts = jsonData_["AlertArray"];
    for (const StatusGroup& group : kStatusGroups) {
        const std::uint16_t word = data_.*group.field;
        jsonData_[group.stateName] = kStateTexts[word < 4 ? group.codes[word] : kInvalid];
        for (std::size_t i = 0; i < group.alarmCount; ++i) {
            const AlarmMember& alarm = group.alarms[i];
            const bool active = word == alarm.active;
            jsonData_[alarm.name] = kStateTexts[active ? kAlarm : kNormal];
            alerts[alarm.name] = active;
        }
    }
    jsonData_["更新时间"] = TimeText(data_.update_time);
}
