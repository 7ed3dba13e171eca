#pragma once

#include <string>

#include <json/value.h>

namespace tools {

// Reads a JSON file. Throws UsageError with one line naming `what`, the path
// and, for a syntax error, its line and column.
Json::Value ReadJsonFile(const std::string& what, const std::string& path);

// The JSON value of `text`, read from the file `path`: faults as
// ReadJsonFile gives them.
Json::Value ParseJsonText(const std::string& what, const std::string& path,
                          const std::string& text);

// Line and column (both from 1) of a byte offset in a text.
void LineAndColumn(const std::string& text, std::size_t offset, std::size_t& line,
                   std::size_t& column);

}  // namespace tools
