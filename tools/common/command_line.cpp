/*
 * Steps through a tool's arguments and turns option text into checked numbers. The caller loops
 * while Done() is false: NextOption takes a name, then Value, Integer, Number or NoValue deals
 * with what belongs to it, using the option name and inline value that NextOption stored. Bad
 * input ends there in a UsageError, while ParseInteger and ParseNumber only return false and leave
 * their output as it was.
 */
#include "tools/common/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tools {

CommandLine::CommandLine(int argc, const char* const* argv) : args_(argv, argv + argc) {}

// Call only while Done() is false: the index is not checked here.
std::string CommandLine::NextOption() {
    const std::string& arg = args_[next_++];
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
        throw UsageError("unexpected argument \"" + arg + "\" (see --help)");
    }
    const auto equals = arg.find('=');
    hasInlineValue_ = equals != std::string::npos;
    option_ = arg.substr(0, equals);
    // Only the first = splits, so --a=b=c gives the value b=c. With --a= the value is empty, and
    // Value() returns that instead of taking the next argument.
    inlineValue_ = hasInlineValue_ ? arg.substr(equals + 1) : std::string();
    return option_;
}

std::string CommandLine::Value() {
    if (hasInlineValue_) {
        hasInlineValue_ = false;
        return inlineValue_;
    }
    if (Done()) throw UsageError(option_ + " needs a value");
    // The next argument is taken whatever it looks like, so --low -5 works.
    return args_[next_++];
}

void CommandLine::NoValue() {
    if (hasInlineValue_) throw UsageError(option_ + " takes no value");
}

long long CommandLine::Integer(long long low, long long high) {
    const std::string text = Value();
    long long value = 0;
    if (!ParseInteger(text, low, high, value)) {
        throw UsageError(option_ + ": \"" + VisibleText(text) + "\" is not a whole number from " +
                         std::to_string(low) + " to " + std::to_string(high));
    }
    return value;
}

double CommandLine::Number(double low, double high) {
    const std::string text = Value();
    double value = 0;
    if (!ParseNumber(text, low, high, value)) {
        throw UsageError(option_ + ": \"" + VisibleText(text) + "\" is not a number from " +
                         NumberText(low) + " to " + NumberText(high));
    }
    return value;
}

namespace {

// strtoll and strtod stop at a NUL as at the end of the text, and skip
// leading white space: a number is the whole of its text, with neither.
bool Unfit(const std::string& text) {
    return text.empty() || text.find_first_of(" \t\n\v\f\r") != std::string::npos;
}

bool EndsAt(const std::string& text, const char* end) {
    return end == text.c_str() + text.size();
}

}  // namespace

bool ParseInteger(const std::string& text, long long low, long long high, long long& value) {
    if (Unfit(text)) return false;
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    // On overflow strtoll returns the nearest limit of long long, which could pass the range test,
    // so errno has to be checked too.
    if (errno != 0 || !EndsAt(text, end) || parsed < low || parsed > high) return false;
    value = parsed;
    return true;
}

bool ParseNumber(const std::string& text, double low, double high, double& value) {
    if (Unfit(text)) return false;
    char* end = nullptr;
    errno = 0;
    const double parsed = std::strtod(text.c_str(), &end);
    // strtod also reads inf and nan, and nan would slip through both range comparisons, as each is
    // false for it.
    if (errno != 0 || !EndsAt(text, end) || !std::isfinite(parsed) || parsed < low ||
        parsed > high) {
        return false;
    }
    value = parsed;
    return true;
}

std::string VisibleText(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up are kept, so UTF-8 text stays readable; as a signed char they would
        // compare below 0x20.
        if (byte >= 0x20 && byte != 0x7F) {
            shown += c;
            continue;
        }
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
        shown += escaped;
    }
    return shown;
}

std::string NumberText(double value) {
    if (!std::isfinite(value)) return std::to_string(value);
    // Enough decimals for six significant digits, written out in full.
    const int exponent =
        value == 0 ? 0 : static_cast<int>(std::floor(std::log10(std::fabs(value))));
    // For 0.0000115741 the exponent is -5, so 10 decimals are printed; for 86400 it is 4, giving
    // 86400.0 and, once trimmed, 86400.
    const int decimals = std::max(0, 5 - exponent);
    char text[400];  // the largest double has 309 digits before the point
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string shown = text;
    if (shown.find('.') != std::string::npos) {
        shown.erase(shown.find_last_not_of('0') + 1);
        if (shown.back() == '.') shown.pop_back();
    }
    return shown == "-0" ? "0" : shown;
}

}  // namespace tools
