#pragma once

#include <unistd.h>

#include <map>
#include <string>

#include "tests/support/e2e_support.h"

namespace e2e {

// Empty when `path` is an installed program; else why a test that needs it
// is skipped.
inline std::string MissingProgram(const std::string& path, const std::string& package) {
    if (access(path.c_str(), X_OK) == 0) return "";
    return path + " is not installed: Debian's " + package +
           " package (scripts/install-deps installs it)";
}

// A configuration template of tests/e2e with each @NAME@ replaced by its
// value; a name left without a value is an error of the test.
inline std::string FilledTemplate(const std::string& name,
                                  const std::map<std::string, std::string>& values) {
    std::string text = ReadText(std::string(QK_FLEET_DIR) + "/" + name);
    if (text.empty()) throw std::runtime_error("no template " + name);
    for (const auto& [key, value] : values) {
        const std::string mark = "@" + key + "@";
        for (std::size_t at = text.find(mark); at != std::string::npos;
             at = text.find(mark, at + value.size())) {
            text.replace(at, mark.size(), value);
        }
    }
    const std::size_t left = text.find('@');
    if (left != std::string::npos)
        throw std::runtime_error(name + ": no value for " + text.substr(left, 20));
    return text;
}

}  // namespace e2e
