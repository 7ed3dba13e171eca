#pragma once

#include <string>

namespace drvhost {

// Why the port is in use, when /proc/locks names the process that holds an
// advisory lock on it (the file a link leads to): "in use by process N", or,
// when that is this process, that the run has it open on another line.
// Empty when no holder is known.
std::string PortInUse(const std::string& port);

}  // namespace drvhost
