/*
 * Asks the system what a port's name leads to and returns a key by which two names of one port
 * compare equal, with the resolved path for messages.
 */
#include "tools/drvhost/config/port_identity.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <system_error>

namespace drvhost {

PortIdentity IdentifyPort(const std::string& port) {
    struct stat info {};
    // stat follows links, so a link whose target is gone also ends here and is known by its text.
    if (stat(port.c_str(), &info) != 0) return {"name " + port, port};
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::canonical(port, error);
    // The port may vanish after stat; canonical then reports an error instead of throwing, and the
    // given text stands in.
    const std::string resolved = error ? port : canonical.string();
    if (S_ISCHR(info.st_mode)) {
        return {"device " + std::to_string(major(info.st_rdev)) + ":" +
                    std::to_string(minor(info.st_rdev)),
                resolved};
    }
    return {"file " + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino), resolved};
}

}  // namespace drvhost
