#pragma once

#include <cstdint>

#include <boost/date_time/posix_time/ptime.hpp>

// The host's 7-byte local time record. The contract gives its fields, not a
// name for its type, so a device must not name it.
#pragma pack(push, 1)
struct host_time_record {
    std::uint16_t year;
    std::uint8_t month;
    std::uint8_t day;
    std::uint8_t hour;
    std::uint8_t minute;
    std::uint8_t second;
};
#pragma pack(pop)

host_time_record get_ttime(boost::posix_time::ptime time);
