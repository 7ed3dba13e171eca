#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

#include <json/reader.h>
#include <json/value.h>

#include "tests/support/temp_dir.h"

// A fresh temporary directory that is the working directory while this
// lives; the old working directory comes back and the tree goes away on
// every way out of a test.
class ScopedWorkDir {
public:
    ScopedWorkDir() : old_(std::filesystem::current_path()), dir_(folder_.Path()) {
        std::filesystem::current_path(dir_);
    }
    ~ScopedWorkDir() {
        std::error_code ignored;
        std::filesystem::current_path(old_, ignored);
    }
    ScopedWorkDir(const ScopedWorkDir&) = delete;
    ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;

    // Writes `text` to `path` below the directory, creating folders on the way.
    void Write(const std::string& path, const std::string& text) const {
        const std::filesystem::path target = dir_ / path;
        std::filesystem::create_directories(target.parent_path());
        std::ofstream(target, std::ios::binary) << text;
    }
    void MakeFolder(const std::string& path) const {
        std::filesystem::create_directories(dir_ / path);
    }

private:
    test_support::TempDir folder_;  // removed after the old working directory is back
    std::filesystem::path old_;
    std::filesystem::path dir_;
};

inline std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline Json::Value ParseJson(const std::string& text) {
    Json::Value value;
    Json::Reader reader;
    if (!reader.parse(text, value, false)) throw std::runtime_error("bad JSON in test: " + text);
    return value;
}

// A settings file of the examples folder.
inline Json::Value ExampleSettings(const std::string& name) {
    return ParseJson(ReadTextFile(std::string(QK_EXAMPLES_DIR) + "/" + name));
}

inline std::string ExampleMap(const std::string& name) {
    return ReadTextFile(std::string(QK_EXAMPLES_DIR) + "/ini/" + name);
}
