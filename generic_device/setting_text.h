#pragma once

#include <cstdint>
#include <string>

namespace generic_device {

// The decimal integer at the head of `text` as strtol reads it (leading blanks
// skipped, the rest ignored, 0 without digits), clamped to the 32-bit range.
std::int32_t LeadingInt32(const std::string& text);

// The number at the head of `text` as strtod reads it, rounded to float.
float LeadingFloat(const std::string& text);

}  // namespace generic_device
