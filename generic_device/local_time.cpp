/*
 * Converts an epoch time to a Boost local timestamp through the C library's broken-down time,
 * using the platform's time zone.
 */
#include "generic_device/local_time.h"

#include <stdexcept>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace generic_device {

boost::posix_time::ptime LocalTime(std::time_t now) {
    std::tm parts{};
    if (localtime_r(&now, &parts) == nullptr) {
        throw std::runtime_error("could not convert calendar time to local time");
    }
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become January 2024.
    const boost::gregorian::date day(static_cast<unsigned short>(parts.tm_year + 1900),
                                     static_cast<unsigned short>(parts.tm_mon + 1),
                                     static_cast<unsigned short>(parts.tm_mday));
    return boost::posix_time::ptime(
        day, boost::posix_time::time_duration(parts.tm_hour, parts.tm_min, parts.tm_sec));
}

}  // namespace generic_device
