#pragma once

#include <cstddef>
#include <cstdint>

// The device's measurement record as the host forwards and stores it: packed,
// register words in native byte order, two-register quantities high word first.
#pragma pack(push, 1)

// A quantity held in two registers, kept as the two words exactly as read.
struct qk52v_dr_Word32_t {
    std::uint16_t hi;
    std::uint16_t lo;

    std::uint32_t Unsigned() const { return (static_cast<std::uint32_t>(hi) << 16) | lo; }
    std::int32_t Signed() const {
        return static_cast<std::int32_t>((static_cast<std::int64_t>(hi & 0x7FFF) << 16) + lo -
                                         (static_cast<std::int64_t>(hi & 0x8000) << 16));
    }
};

// One incoming feed: 22 quantities in register order.
struct qk52v_dr_Feed_t {
    qk52v_dr_Word32_t freq, ua, ub, uc, uab, ubc, uca, ia, ib, ic;
    qk52v_dr_Word32_t pa, pb, pc, p_sum, qa, qb, qc, q_sum;
    qk52v_dr_Word32_t pfa, pfb, pfc, pf_sum;
};

// The local date and time of a cycle, laid out as the host's get_ttime fills it.
struct qk52v_dr_Time_t {
    std::uint16_t year;
    std::uint8_t month;
    std::uint8_t day;
    std::uint8_t hour;
    std::uint8_t minute;
    std::uint8_t second;
};

struct qk52v_dr_Data_t {
    std::uint32_t data_id;
    std::uint16_t hw_code;
    std::uint16_t sw_version;
    std::uint16_t serial_hi;
    std::uint16_t serial_lo;
    qk52v_dr_Feed_t feed_a;
    qk52v_dr_Feed_t feed_b;
    std::uint16_t temperature;
    std::uint16_t humidity;
    std::uint16_t u_unbal_a;
    std::uint16_t u_unbal_b;
    std::uint16_t i_unbal_a;
    std::uint16_t i_unbal_b;
    std::uint16_t spd_switch_a;
    std::uint16_t spd_switch_b;
    std::uint16_t sys_alarm;
    std::uint16_t breaker_a;
    std::uint16_t spd_a;
    std::uint16_t breaker_b;
    std::uint16_t spd_b;
    qk52v_dr_Time_t update_time;
};

#pragma pack(pop)

static_assert(sizeof(qk52v_dr_Word32_t) == 4, "two registers");
static_assert(sizeof(qk52v_dr_Time_t) == 7, "the time record is 7 bytes");
static_assert(sizeof(qk52v_dr_Feed_t) == 88, "a feed block is 88 bytes");
static_assert(sizeof(qk52v_dr_Data_t) == 221, "the record is 221 bytes");
static_assert(offsetof(qk52v_dr_Data_t, feed_a) == 12, "feed A at 12");
static_assert(offsetof(qk52v_dr_Data_t, feed_b) == 100, "feed B at 100");
static_assert(offsetof(qk52v_dr_Data_t, temperature) == 188, "temperature at 188");
static_assert(offsetof(qk52v_dr_Data_t, spd_switch_a) == 200, "status words at 200");
static_assert(offsetof(qk52v_dr_Data_t, spd_b) == 212, "last status word at 212");
static_assert(offsetof(qk52v_dr_Data_t, update_time) == 214, "time record at 214");

constexpr int kQk52vRecordType = 5156;
