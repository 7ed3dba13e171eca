#pragma once

#include <string>

namespace drvhost {

// What a line's port is to the system, so that two names of one device are
// one port: a character device by its device number (a link to it, its
// /dev/pts/N path and any other node of it alike), another existing file by
// its file system and inode, and a port that does not exist (yet) by its text.
struct PortIdentity {
    std::string key;       // equal for two names of one port
    std::string resolved;  // the path its links lead to; the text when it does not exist
};

PortIdentity IdentifyPort(const std::string& port);

}  // namespace drvhost
