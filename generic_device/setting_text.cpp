#include "generic_device/setting_text.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace generic_device {

std::int32_t LeadingInt32(const std::string& text) {
    // long is 64 bits on some targets and 32 on others: clamp alike on both.
    const long value = std::strtol(text.c_str(), nullptr, 10);
    const long lowest = std::numeric_limits<std::int32_t>::min();
    const long highest = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(value, lowest, highest));
}

float LeadingFloat(const std::string& text) {
    return static_cast<float>(std::strtod(text.c_str(), nullptr));
}

}  // namespace generic_device
