#include "tools/drvhost/publish/as_written.h"

#include <charconv>
#include <cmath>

namespace drvhost {

constexpr int kWrittenDigits = 7;

double AsWritten(double value) {
    if (!std::isfinite(value)) return value;
    // The same text as "%.7g" and strtod, without the locale and the stream
    // that printf and strtod go through for every member of every cycle.
    char text[32];
    const std::to_chars_result written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::general, kWrittenDigits);
    double read = value;
    std::from_chars(text, written.ptr, read);
    return read;
}

}  // namespace drvhost
