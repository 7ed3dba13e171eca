#pragma once

#include <string>

namespace drvhost {

// A sample value as Prometheus reads it: the shortest text that reads back
// to the same double, NaN and ±Inf by their names. The text is that of the
// first of "%.15g", "%.16g" and "%.17g" that reads back to the value, as the
// page has always written it, made from the shortest digits std::to_chars
// gives instead of printing and reading back up to three times.
std::string SampleValue(double value);

}  // namespace drvhost
