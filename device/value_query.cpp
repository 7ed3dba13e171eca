#include <stdexcept>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "device/qk52v_dr.h"

namespace {
const boost::posix_time::time_duration kFreshnessLimit = boost::posix_time::seconds(61);
}

// This device offers no value per variable: its values reach the host as the
// record and the signal document. The message tells why nothing comes back.
double qk52v_dr::Get_Value(unsigned int, const std::string&) const {
    if (!CycleReady()) throw std::out_of_range("数据未就绪");
    const boost::posix_time::time_duration age = generic_device::LocalTime(Now()) - CycleTime();
    if (age < kFreshnessLimit) throw std::out_of_range("不支持变量");
    throw std::out_of_range("数据已超时");
}
