#pragma once

#include <map>
#include <optional>
#include <string>

namespace drvhost {

// Limits on what a request may carry, below the server's own.
constexpr std::size_t kMaxPathBytes = 1024;
constexpr std::size_t kMaxQueryBytes = 1024;
constexpr std::size_t kMaxQueryParameters = 16;

// The decoded path, or why it is refused: an encoded slash or backslash, a
// ".." or "." segment, a NUL, a bad escape, a path too long. Nothing from a
// path ever reaches the file system; these checks keep the names plain.
std::optional<std::string> CheckPath(const std::string& raw, std::string& reason);

// The query's parameters, decoded ('+' is a space), or why it is refused:
// a bad escape, an empty name, a name given twice, too many or too long.
std::optional<std::map<std::string, std::string>> ParseQuery(const std::string& raw,
                                                             std::string& reason);

// Percent-decoding; none when an escape is bad.
std::optional<std::string> PercentDecode(const std::string& text, bool plusIsSpace);

}  // namespace drvhost
