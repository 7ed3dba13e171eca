#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace drvhost {

// The file system a file is on: its size and what an unprivileged writer
// may still use of it.
struct DiskSpace {
    std::uint64_t totalBytes = 0;
    std::uint64_t availableBytes = 0;
};

// Measures the file system holding a path; none when it cannot be measured.
// Tests give one of their own.
using FreeSpaceProbe = std::function<std::optional<DiskSpace>(const std::string& path)>;

// With statvfs.
std::optional<DiskSpace> MeasureFileSystem(const std::string& path);

}  // namespace drvhost
