#include "tools/drvhost/line/port_holder.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace drvhost {
namespace {

// /proc/locks has a line per lock in the system; far more than any machine
// holds is read no further.
constexpr std::size_t kMostLockLines = 100000;

// The pid that holds a lock on the file, from /proc/locks; empty when none does.
std::string LockHolder(const struct stat& info) {
    // Lines such as "1: FLOCK  ADVISORY  WRITE 4242 00:19:6 0 EOF": the
    // holder's pid, then the file as major:minor:inode, the numbers of the
    // device in hexadecimal.
    const char* const path = "/proc/locks";
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return {};
    std::ifstream locks(path);
    std::string line;
    for (std::size_t count = 0; count < kMostLockLines && std::getline(locks, line); ++count) {
        std::istringstream fields(line);
        std::string number;
        std::string kind;
        std::string mode;
        std::string access;
        std::string pid;
        std::string file;
        if (!(fields >> number >> kind >> mode >> access >> pid >> file)) continue;
        unsigned deviceMajor = 0;
        unsigned deviceMinor = 0;
        unsigned long long inode = 0;
        char colon1 = 0;
        char colon2 = 0;
        std::istringstream parts(file);
        parts >> std::hex >> deviceMajor >> colon1 >> deviceMinor >> colon2 >> std::dec >> inode;
        if (!parts || colon1 != ':' || colon2 != ':') continue;
        if (deviceMajor == major(info.st_dev) && deviceMinor == minor(info.st_dev) &&
            inode == info.st_ino && pid != "-1") {
            return pid;
        }
    }
    return {};
}

}  // namespace

std::string PortInUse(const std::string& port) {
    struct stat info {};
    if (stat(port.c_str(), &info) != 0) return {};
    const std::string holder = LockHolder(info);
    if (holder.empty()) return {};
    // A port opened twice in one run: naming drvhost's own pid would send
    // the user looking for another program.
    if (holder == std::to_string(getpid())) return "this run already has it open on another line";
    return "in use by process " + holder;
}

}  // namespace drvhost
