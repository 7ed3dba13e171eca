#include "tools/drvhost/web/sample_value.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace drvhost {
namespace {

// A finite double's decimal digits without trailing zeros and the power of
// ten of the first: d.ddd × 10^exponent.
struct Decimal {
    bool negative = false;
    char digits[24] = {};
    int count = 0;
    int exponent = 0;
};

// From std::to_chars's scientific text ("-d.ddde+XX"), which it wrote itself.
Decimal DecimalOf(const char* text, const char* end) {
    Decimal decimal;
    const char* at = text;
    if (*at == '-') {
        decimal.negative = true;
        ++at;
    }
    for (; at < end && *at != 'e'; ++at) {
        if (*at != '.') decimal.digits[decimal.count++] = *at;
    }
    while (decimal.count > 1 && decimal.digits[decimal.count - 1] == '0') --decimal.count;
    if (at < end) std::from_chars(at + (at[1] == '+' ? 2 : 1), end, decimal.exponent);
    return decimal;
}

// `digits` - 1 digits after the point: the value rounded to `digits`
// significant digits, as "%.*e" rounds it; none: the shortest.
Decimal Rounded(double value, int digits = 0) {
    char text[48];
    const std::to_chars_result written =
        digits == 0 ? std::to_chars(text, text + sizeof text, value, std::chars_format::scientific)
                    : std::to_chars(text, text + sizeof text, value, std::chars_format::scientific,
                                    digits - 1);
    return DecimalOf(text, written.ptr);
}

bool Same(const Decimal& a, const Decimal& b) {
    return a.count == b.count && a.exponent == b.exponent &&
           std::char_traits<char>::compare(a.digits, b.digits, a.count) == 0;
}

bool ReadsBack(const Decimal& decimal, double value) {
    char text[48];
    int length = 0;
    for (int k = 0; k < decimal.count; ++k) text[length++] = decimal.digits[k];
    text[length++] = 'e';
    const std::to_chars_result written =
        std::to_chars(text + length, text + sizeof text, decimal.exponent - decimal.count + 1);
    double read = 0;
    std::from_chars(text, written.ptr, read);
    return read == std::fabs(value);
}

// "%.{precision}g" of the value these digits are, trailing zeros left out.
std::string GeneralText(const Decimal& decimal, int precision) {
    std::string text;
    if (decimal.negative) text += '-';
    const int exponent = decimal.exponent;
    if (exponent < -4 || exponent >= precision) {
        text += decimal.digits[0];
        if (decimal.count > 1) {
            text += '.';
            text.append(decimal.digits + 1, static_cast<std::size_t>(decimal.count - 1));
        }
        text += exponent < 0 ? "e-" : "e+";
        const int magnitude = std::abs(exponent);
        if (magnitude < 10) text += '0';
        text += std::to_string(magnitude);
    } else if (exponent < 0) {
        text += "0.";
        text.append(static_cast<std::size_t>(-exponent - 1), '0');
        text.append(decimal.digits, static_cast<std::size_t>(decimal.count));
    } else {
        const int whole = exponent + 1;
        for (int k = 0; k < whole; ++k) text += k < decimal.count ? decimal.digits[k] : '0';
        if (decimal.count > whole) {
            text += '.';
            text.append(decimal.digits + whole, static_cast<std::size_t>(decimal.count - whole));
        }
    }
    return text;
}

}  // namespace

std::string SampleValue(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    if (value != 0 && std::fabs(value) < std::numeric_limits<double>::min()) {
        // A subnormal holds fewer digits than 15: its shortest text can be
        // shorter than the 15 digits that read back too, so each is tried.
        for (int digits = 15; digits < 17; ++digits) {
            const Decimal rounded = Rounded(value, digits);
            if (ReadsBack(rounded, value)) return GeneralText(rounded, digits);
        }
        return GeneralText(Rounded(value, 17), 17);
    }
    const Decimal shortest = Rounded(value);
    // Up to 15 digits, the 15-digit rounding is the shortest text with zeros
    // after it; 17 always read back. With 16, the 16-digit rounding can lie
    // outside the values that read back where the gap below is half the one
    // above (at a power of two): then it is 17 digits.
    if (shortest.count <= 15) return GeneralText(shortest, 15);
    if (shortest.count == 17 || Same(Rounded(value, 16), shortest)) {
        return GeneralText(shortest, shortest.count);
    }
    return GeneralText(Rounded(value, 17), 17);
}

}  // namespace drvhost
