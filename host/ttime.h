#pragma once

#include <cstdint>

#include <boost/date_time/posix_time/ptime.hpp>

#include "host/host_api.h"

// The host's 7-byte local time record: year (native order), month, day, hour,
// minute, second.
#pragma pack(push, 1)
struct ttime_t {
    std::uint16_t year;
    std::uint8_t month;
    std::uint8_t day;
    std::uint8_t hour;
    std::uint8_t minute;
    std::uint8_t second;
};
#pragma pack(pop)
static_assert(sizeof(ttime_t) == 7, "the host time record is 7 bytes");

// Fills the time record from a time; a special value (not-a-date-time,
// infinities) gives an all-zero record.
HOST_API ttime_t get_ttime(boost::posix_time::ptime time);
