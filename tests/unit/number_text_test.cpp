// The number texts of alarm descriptions are formatted without a stream, and
// must read exactly as boost::lexical_cast<std::string>(float) writes them.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include <gtest/gtest.h>
#include <boost/lexical_cast.hpp>

#include "generic_device/threshold_evaluation.h"

namespace {

// Copies the bytes instead of casting the pointer, which would break the aliasing rules; this also
// gives access to NaN patterns that no literal can spell.
float FloatOfBits(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Texts are compared, not floats, so NaN rows can match although NaN never equals itself. Zeros
// and NaNs appear with both signs because the sign bit may show in the text.
TEST(NumberTextAgainstLexicalCast, SpecialAndBoundaryValues) {
    const float cases[] = {0.0f,
                           -0.0f,
                           0.1f,
                           -0.1f,
                           1.0f,
                           50.0f,
                           230.0f,
                           235.5f,
                           1e9f,
                           123456789.0f,
                           1e-5f,
                           1e16f,
                           -1000.0f,
                           std::numeric_limits<float>::min(),
                           std::numeric_limits<float>::denorm_min(),
                           std::numeric_limits<float>::max(),
                           std::numeric_limits<float>::lowest(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(),
                           -std::numeric_limits<float>::quiet_NaN(),
                           FloatOfBits(0x7FC12345u),
                           FloatOfBits(0xFF812345u)};
    for (const float value : cases) {
        EXPECT_EQ(generic_device::NumberText(value), boost::lexical_cast<std::string>(value))
            << "value " << value << (std::signbit(value) ? " (sign bit set)" : "");
    }
}

TEST(NumberTextAgainstLexicalCast, RandomBitPatternsAndRegisterQuotients) {
    // The fixed seed yields the same sequence on each run, so a mismatch can be reproduced. Each
    // draw is 32 bits wide and can therefore hit any float, subnormals, infinities and NaNs
    // included.
    std::mt19937 random(20241215);
    // Shared by both loops: after ten mismatches the remaining work stops, which keeps a broken
    // formatter from flooding the log.
    int mismatches = 0;
    for (int i = 0; i < 200000 && mismatches < 10; ++i) {
        const float value = FloatOfBits(random());
        if (generic_device::NumberText(value) != boost::lexical_cast<std::string>(value)) {
            ++mismatches;
            ADD_FAILURE() << "value " << value;
        }
    }
    // What documents hold: register words over 10, 100 and 10000.
    for (std::uint32_t word = 0; word < 70000 && mismatches < 10; word += 7) {
        // The step 7 shares no factor with 10, so the words run through all final digits, giving
        // 10000 values per divisor.
        for (const float divisor : {10.0f, 100.0f, 10000.0f}) {
            const float value = static_cast<float>(word) / divisor;
            if (generic_device::NumberText(value) != boost::lexical_cast<std::string>(value)) {
                ++mismatches;
                ADD_FAILURE() << "value " << value;
            }
        }
    }
}

}  // namespace
