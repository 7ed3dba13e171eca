/*
 * Loads JSON text and turns each failure into a one-line UsageError. ReadJsonFile reads the whole
 * file and hands it to ParseJsonText, which uses LineAndColumn to convert the parser's byte offset
 * into a position a person can find.
 */
#include "tools/common/json_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <json/reader.h>

#include "tools/common/command_line.h"

namespace tools {

void LineAndColumn(const std::string& text, std::size_t offset, std::size_t& line,
                   std::size_t& column) {
    line = 1;
    column = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
}

Json::Value ReadJsonFile(const std::string& what, const std::string& path) {
    // Binary mode keeps line ends as they are, so the parser's offsets match the bytes of the
    // file.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw UsageError("cannot read " + what + " " + path + ": " + std::strerror(errno));
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    return ParseJsonText(what, path, buffer.str());
}

Json::Value ParseJsonText(const std::string& what, const std::string& path,
                          const std::string& text) {
    Json::Reader reader;
    Json::Value root;
    bool parsed = false;
    try {
        parsed = reader.parse(text, root, false);
    } catch (const std::exception& error) {
        // The reader throws instead of failing for values nested deeper than
        // it follows.
        throw UsageError(what + " " + path + " is not JSON this program reads: " + error.what());
    }
    if (!parsed) {
        const auto errors = reader.getStructuredErrors();
        std::size_t line = 1;
        std::size_t column = 1;
        std::string message = "syntax error";
        // Only the first error is shown. If the parser lists none, the defaults above stand in.
        if (!errors.empty()) {
            LineAndColumn(text, static_cast<std::size_t>(errors.front().offset_start), line,
                          column);
            message = errors.front().message;
        }
        throw UsageError(what + " " + path + " is not JSON: line " + std::to_string(line) +
                         ", column " + std::to_string(column) + ": " + message);
    }
    return root;
}

}  // namespace tools
