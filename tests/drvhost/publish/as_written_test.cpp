// The number a payload writes and the deadband compares: for every double,
// the bits strtod reads back from its "%.7g" text, and a text that writing
// it again leaves as it was, so payloads stay byte for byte as they were.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/drvhost/publish/as_written.h"

namespace drvhost {
namespace as_written_test {

std::string Written(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.7g", value);
    return text;
}

// What the filter compared before: the text read back, a NaN or an infinity
// kept as it is.
double ReadBack(double value) {
    if (!std::isfinite(value)) return value;
    return std::strtod(Written(value).c_str(), nullptr);
}

std::uint64_t Bits(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

double FromBits(std::uint64_t bits) {
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::vector<double> EdgeCases() {
    using Limits = std::numeric_limits<double>;
    return {0.0,
            -0.0,
            Limits::quiet_NaN(),
            -Limits::quiet_NaN(),
            Limits::infinity(),
            -Limits::infinity(),
            Limits::denorm_min(),
            -Limits::denorm_min(),
            1e-310,
            Limits::min(),
            Limits::max(),
            Limits::lowest(),
            Limits::epsilon(),
            0.1,
            0.5,
            1,
            -1,
            230.00999999999999,
            51.299999237060547,
            -0.94999999999999996,
            123456789,
            9999999,
            9999999.5,  // rounds up to a digit more
            99999995,
            12345665,  // ties, exactly representable
            12345675,
            1234567.5,
            1234568.5,
            -1234567.5,
            1e15 - 1,
            1e15,
            1e16,
            9007199254740993.0,
            1e-5,
            1e-4,  // where %g turns to an exponent
            0.0001234567,
            999999.95,
            1e21,
            1e300,
            1e-300,
            static_cast<double>(std::numeric_limits<float>::max()),
            static_cast<double>(std::numeric_limits<float>::min()),
            static_cast<double>(230.1f)};
}

// A few thousand doubles, the same every run: any bit pattern, decimals of
// every size from 1e-30 to 1e30, and single-precision readings as the
// device gives them.
std::vector<double> Drawn() {
    constexpr std::size_t kEach = 2000;
    std::mt19937_64 draw(20270102);
    std::uniform_real_distribution<double> mantissa(-10, 10);
    std::uniform_int_distribution<int> exponent(-30, 30);
    std::uniform_real_distribution<float> reading(-100000, 100000);
    std::vector<double> values;
    values.reserve(3 * kEach);
    for (std::size_t k = 0; k < kEach; ++k) {
        values.push_back(FromBits(draw()));
        values.push_back(mantissa(draw) * std::pow(10.0, exponent(draw)));
        values.push_back(static_cast<double>(reading(draw)));
    }
    return values;
}

void ExpectAsPrintfReadsBack(const std::vector<double>& values) {
    for (const double value : values) {
        const double written = AsWritten(value);
        EXPECT_EQ(Bits(written), Bits(ReadBack(value))) << Written(value);
        EXPECT_EQ(Written(written), Written(value));
    }
}

TEST(AsWritten, EdgeCasesAreTheDoublesTheirTextReadsBackAs) {
    ExpectAsPrintfReadsBack(EdgeCases());
}

TEST(AsWritten, DrawnDoublesAreTheDoublesTheirTextReadsBackAs) {
    ExpectAsPrintfReadsBack(Drawn());
}

}  // namespace as_written_test
}  // namespace drvhost
