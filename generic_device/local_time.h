#pragma once

#include <ctime>

#include <boost/date_time/posix_time/ptime.hpp>

namespace generic_device {

// The local wall-clock time of `now` at whole-second resolution. Throws
// std::runtime_error when the calendar time cannot be converted to local time.
boost::posix_time::ptime LocalTime(std::time_t now);

}  // namespace generic_device
