/*
 * Keeps the events file apart from the run's other files by comparing what the paths lead to, not
 * their spelling, so links and relative paths are seen through. An empty path on either side is
 * passed over.
 */
#include "tools/drvhost/config/distinct_files.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "tools/common/command_line.h"

namespace drvhost {
namespace {

std::string Resolved(const std::string& path) {
    std::error_code error;
    // Resolves links in the part of the path that exists and keeps the rest, so a file not yet
    // created can be compared too.
    const auto resolved = std::filesystem::weakly_canonical(path, error);
    return error ? std::filesystem::path(path).lexically_normal().string() : resolved.string();
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    if (stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0) {
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    }
    return Resolved(a) == Resolved(b);
}

void RefuseSharedEventsFile(const std::string& events, const std::vector<NamedFile>& others) {
    if (events.empty()) return;
    for (const NamedFile& other : others) {
        if (other.path.empty() || !SameFile(events, other.path)) continue;
        throw tools::UsageError("events file " + events + " is the " + other.what + " " +
                                other.path + "; name another file");
    }
}

}  // namespace drvhost
