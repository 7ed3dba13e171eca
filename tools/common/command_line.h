#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tools {

// Bad input on the command line or in a file named there: the program prints
// the text as one line and exits with status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Walks the arguments of a tool: "--name value", "--name=value" and flags.
class CommandLine {
public:
    CommandLine(int argc, const char* const* argv);

    bool Done() const { return next_ >= args_.size(); }
    // The next option name, "--" included; a value given with "=" is kept for Value().
    std::string NextOption();
    // The value of the option just taken.
    std::string Value();
    // Throws if the flag just taken was given a value with "=".
    void NoValue();

    long long Integer(long long low, long long high);
    double Number(double low, double high);

private:
    std::vector<std::string> args_;
    std::size_t next_ = 1;
    std::string option_;
    std::string inlineValue_;
    bool hasInlineValue_ = false;
};

// Whole-text conversions; false when the text is not a number in range,
// or holds anything beside it: white space, a NUL and what follows.
bool ParseInteger(const std::string& text, long long low, long long high, long long& value);
bool ParseNumber(const std::string& text, double low, double high, double& value);

// The text for a message of one line: each control character, a NUL or a
// line break among them, written as \xHH ("101\x00").
std::string VisibleText(const std::string& text);

// A number as people write it, for messages: six significant digits, no
// exponent and no trailing zeros ("0.001", "86400", "0.0000115741").
std::string NumberText(double value);

}  // namespace tools
