/*
 * Breaks a Boost time into the host's packed record, field by field, with no time zone conversion.
 */
#include "host/ttime.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

ttime_t get_ttime(boost::posix_time::ptime time) {
    ttime_t record{};
    if (time.is_special()) return record;
    const auto date = time.date();
    const auto day_time = time.time_of_day();
    record.year = static_cast<std::uint16_t>(date.year());
    record.month = static_cast<std::uint8_t>(date.month().as_number());
    record.day = static_cast<std::uint8_t>(date.day());
    record.hour = static_cast<std::uint8_t>(day_time.hours());
    record.minute = static_cast<std::uint8_t>(day_time.minutes());
    // Whole seconds only: 12:30:59.9 is stored with second 59, not rounded up.
    record.second = static_cast<std::uint8_t>(day_time.seconds());
    return record;
}
