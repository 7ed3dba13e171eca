#pragma once

namespace drvhost {

// A number as the points payloads write it: seven significant digits, all
// a single-precision reading holds. The deadband compares these, so that a
// subscriber's series is judged by the numbers it received. The text is
// that of "%.7g" and the result the double it reads back as; a NaN or an
// infinity comes back as it is.
double AsWritten(double value);

}  // namespace drvhost
