#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <iterator>
#include <mutex>
#include <string_view>
#include <utility>

#include "device/qk52v_dr.h"
#include "generic_device/member_walk.h"
#include "generic_device/name_order.h"
#include "generic_device/short_text.h"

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

constexpr StatusGroup kStatusGroups[] = {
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

constexpr const char* kAlertArray = "AlertArray";
constexpr const char* kUpdateTime = "更新时间";

constexpr std::size_t AlarmCount() {
    std::size_t count = 0;
    for (const StatusGroup& group : kStatusGroups) count += group.alarmCount;
    return count;
}

// The members of a build, numbered in the order the build computes them:
// the numbers, the state and alarm texts (each state followed by its alarms),
// "AlertArray", then "更新时间".
constexpr std::size_t kNumberCount =
    std::size(kSystemWords) + 2 * std::size(kFeedSignals) + std::size(kWordSignals);
constexpr std::size_t kAlarmCount = AlarmCount();
constexpr std::size_t kTextCount = std::size(kStatusGroups) + kAlarmCount;
constexpr std::size_t kFirstText = kNumberCount;
constexpr std::size_t kAlertsMember = kFirstText + kTextCount;
constexpr std::size_t kTimeMember = kAlertsMember + 1;
constexpr std::size_t kMemberCount = kTimeMember + 1;

constexpr std::array<const char*, kMemberCount> MemberNames() {
    std::array<const char*, kMemberCount> names{};
    std::size_t at = 0;
    for (const SystemWord& word : kSystemWords) names[at++] = word.name;
    for (std::size_t side = 0; side < 2; ++side) {
        for (const FeedSignal& signal : kFeedSignals) names[at++] = signal.names[side];
    }
    for (const WordSignal& signal : kWordSignals) names[at++] = signal.name;
    for (const StatusGroup& group : kStatusGroups) {
        names[at++] = group.stateName;
        for (std::size_t i = 0; i < group.alarmCount; ++i) names[at++] = group.alarms[i].name;
    }
    names[at++] = kAlertArray;
    names[at++] = kUpdateTime;
    return names;
}

constexpr std::array<const char*, kAlarmCount> AlarmNames() {
    std::array<const char*, kAlarmCount> names{};
    std::size_t at = 0;
    for (const StatusGroup& group : kStatusGroups) {
        for (std::size_t i = 0; i < group.alarmCount; ++i) names[at++] = group.alarms[i].name;
    }
    return names;
}

constexpr auto kMemberNames = MemberNames();
constexpr auto kMemberOrder = generic_device::NameOrder(kMemberNames);
constexpr auto kMemberLengths = generic_device::NameLengths(kMemberNames);
constexpr auto kAlarmNames = AlarmNames();
constexpr auto kAlarmOrder = generic_device::NameOrder(kAlarmNames);
constexpr auto kAlarmLengths = generic_device::NameLengths(kAlarmNames);
static_assert(kMemberCount == qk52v_dr::kDocumentMembers, "a build assigns 72 members");
static_assert(kAlarmCount == 9, "and nine members of \"AlertArray\"");
static_assert(kMemberOrder[0] == kAlertsMember, "\"AlertArray\" is the first name in byte order");

// The values of one build, by member number.
struct DocumentValues {
    double numbers[kNumberCount];
    const char* texts[kTextCount];
    bool alarms[kAlarmCount];
    char time[32];
    std::size_t timeLength;
};

double FeedValue(const FeedSignal& signal, const qk52v_dr_Feed_t& feed) {
    const qk52v_dr_Word32_t& words = feed.*signal.field;
    const double raw = signal.isSigned ? static_cast<double>(words.Signed())
                                       : static_cast<double>(words.Unsigned());
    return signal.divisor == 0 ? raw : raw / signal.divisor;
}

// year-month-day hour:minute:second, decimal without leading zeros.
std::size_t WriteTimeText(const qk52v_dr_Time_t& t, char* text, std::size_t size) {
    char* const end = text + size;
    char* at = text;
    const unsigned fields[] = {t.year, t.month, t.day, t.hour, t.minute, t.second};
    const char separators[] = {'-', '-', ' ', ':', ':'};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        if (i > 0) *at++ = separators[i - 1];
        at = std::to_chars(at, end, fields[i]).ptr;
    }
    return static_cast<std::size_t>(at - text);
}

void ReadValues(const qk52v_dr_Data_t& record, DocumentValues& values) {
    std::size_t number = 0;
    for (const SystemWord& word : kSystemWords) {
        values.numbers[number++] = static_cast<double>(record.*word.field);
    }
    for (const qk52v_dr_Feed_t* feed : {&record.feed_a, &record.feed_b}) {
        for (const FeedSignal& signal : kFeedSignals) {
            values.numbers[number++] = FeedValue(signal, *feed);
        }
    }
    for (const WordSignal& signal : kWordSignals) {
        values.numbers[number++] =
            static_cast<double>(static_cast<float>(record.*signal.field) / signal.divisor);
    }
    std::size_t text = 0;
    std::size_t alarm = 0;
    for (const StatusGroup& group : kStatusGroups) {
        const std::uint16_t word = record.*group.field;
        values.texts[text++] = kStateTexts[word < 4 ? group.codes[word] : kInvalid];
        for (std::size_t i = 0; i < group.alarmCount; ++i) {
            const bool active = word == group.alarms[i].active;
            values.texts[text++] = kStateTexts[active ? kAlarm : kNormal];
            values.alarms[alarm++] = active;
        }
    }
    values.timeLength = WriteTimeText(record.update_time, values.time, sizeof values.time);
}

// Whether an assignment to the member would clear more than its value:
// comments or the place it was parsed from.
bool HoldsExtras(const Json::Value& member) {
    return member.hasComment(Json::commentBefore) ||
           member.hasComment(Json::commentAfterOnSameLine) ||
           member.hasComment(Json::commentAfter) || member.getOffsetStart() != 0 ||
           member.getOffsetLimit() != 0;
}

// Gives the member a new value. The value alone is exchanged when that is
// all an assignment would change, which spares the library's moving of
// comments.
void Assign(Json::Value& member, Json::Value&& value) {
    if (HoldsExtras(member)) {
        member = std::move(value);
    } else {
        member.swapPayload(value);
    }
}

// Assigns a text, unless the member holds that text already and nothing that
// an assignment would clear: an unchanged state then costs no copy.
void SetText(Json::Value& member, std::string_view text) {
    const char* held = nullptr;
    const char* heldEnd = nullptr;
    if (member.isString() && member.getString(&held, &heldEnd) &&
        generic_device::SameText(std::string_view(held, static_cast<std::size_t>(heldEnd - held)),
                                 text) &&
        !HoldsExtras(member)) {
        return;
    }
    Assign(member, Json::Value(text.data(), text.data() + text.size()));
}

std::string_view TimeText(const DocumentValues& values) {
    return std::string_view(values.time, values.timeLength);
}

// Writes the members in the byte order of their names, walking the document
// once, and notes where each one is. False, with nothing written, when
// "AlertArray" (which sorts first) holds something other than an object or
// null.
bool WriteInNameOrder(Json::Value& document, const DocumentValues& values,
                      std::array<Json::Value*, kMemberCount>& written) {
    generic_device::MemberWalk walk(document);
    for (const std::size_t member : kMemberOrder) {
        Json::Value& target = walk.Demand(kMemberNames[member], kMemberLengths[member]);
        written[member] = &target;
        if (member < kFirstText) {
            Assign(target, Json::Value(values.numbers[member]));
        } else if (member < kAlertsMember) {
            SetText(target, values.texts[member - kFirstText]);
        } else if (member == kAlertsMember) {
            if (!target.isNull() && !target.isObject()) return false;
            generic_device::MemberWalk alerts(target);
            for (const std::size_t alarm : kAlarmOrder) {
                Assign(alerts.Demand(kAlarmNames[alarm], kAlarmLengths[alarm]),
                       Json::Value(values.alarms[alarm]));
            }
        } else {
            SetText(target, TimeText(values));
        }
    }
    return true;
}

// Writes the members in the order the build computes them, a lookup each:
// for a document whose "AlertArray" is not an object, which then fails where
// it always did, with the same members written before.
void WriteInBuildOrder(Json::Value& document, const DocumentValues& values) {
    for (std::size_t member = 0; member < kFirstText; ++member) {
        document[kMemberNames[member]] = values.numbers[member];
    }
    Json::Value& alerts = document[kAlertArray];
    std::size_t text = 0;
    std::size_t alarm = 0;
    for (const StatusGroup& group : kStatusGroups) {
        document[group.stateName] = values.texts[text++];
        for (std::size_t i = 0; i < group.alarmCount; ++i) {
            const char* name = group.alarms[i].name;
            document[name] = values.texts[text++];
            alerts[name] = values.alarms[alarm++];
        }
    }
    const std::string_view time = TimeText(values);
    document[kUpdateTime] = Json::Value(time.data(), time.data() + time.size());
}

std::string_view MemberName(std::size_t member) {
    return std::string_view(kMemberNames[member], kMemberLengths[member]);
}

// The number of the member named `name`, or kMemberCount when no member of
// a build has that name.
std::size_t MemberNumber(std::string_view name) {
    const auto at =
        std::lower_bound(kMemberOrder.begin(), kMemberOrder.end(), name,
                         [](std::size_t member, std::string_view key) {
                             return generic_device::CompareText(MemberName(member), key) < 0;
                         });
    if (at == kMemberOrder.end() || !generic_device::SameText(MemberName(*at), name)) {
        return kMemberCount;
    }
    return *at;
}

}  // namespace

void qk52v_dr::GenJsonData() {
    std::lock_guard<std::mutex> lock(jsonMutex_);
    // Whatever was done to the document since the last build, the places
    // noted then are not trusted past this point.
    builtMembersFresh_ = false;
    const boost::posix_time::ptime cycleTime = CycleTime();
    if (cycleTime == jsonDataTime_) return;
    jsonDataTime_ = cycleTime;

    DocumentValues values;
    ReadValues(data_, values);
    if (WriteInNameOrder(jsonData_, values, builtMembers_)) {
        builtMembersFresh_ = true;
    } else {
        WriteInBuildOrder(jsonData_, values);
    }
}

// The guess is a member number: right when its name is the one asked for.
Json::Value* qk52v_dr::BuiltMember(const std::string& name, std::uint16_t& guess) {
    if (!builtMembersFresh_) return nullptr;
    std::size_t member = guess;
    if (member >= kMemberCount || !generic_device::SameText(MemberName(member), name)) {
        member = MemberNumber(name);
        if (member == kMemberCount) return nullptr;
        guess = static_cast<std::uint16_t>(member);
    }
    return builtMembers_[member];
}
