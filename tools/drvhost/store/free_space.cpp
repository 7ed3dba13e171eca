/*
 * Measures a file system's size and free space in bytes.
 */
#include "tools/drvhost/store/free_space.h"

#include <sys/statvfs.h>

namespace drvhost {

std::optional<DiskSpace> MeasureFileSystem(const std::string& path) {
    struct statvfs info {};
    if (statvfs(path.c_str(), &info) != 0) return std::nullopt;
    // statvfs counts blocks in units of f_frsize; f_bsize stands in when that is zero.
    const std::uint64_t block = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
    return DiskSpace{static_cast<std::uint64_t>(info.f_blocks) * block,
                     static_cast<std::uint64_t>(info.f_bavail) * block};
}

}  // namespace drvhost
