#include "tools/drvhost/line/port_holder.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>

namespace drvhost {

std::string PortHolder(const std::string& port) {
    struct stat info {};
    if (stat(port.c_str(), &info) != 0) return {};
    // Lines such as "1: FLOCK  ADVISORY  WRITE 4242 00:19:6 0 EOF": the
    // holder's pid, then the file as major:minor:inode, the numbers of the
    // device in hexadecimal.
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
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
            return "process " + pid;
        }
    }
    return {};
}

}  // namespace drvhost
