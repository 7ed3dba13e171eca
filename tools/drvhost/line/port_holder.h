#pragma once

#include <string>

namespace drvhost {

// "process N" for the process that holds an advisory lock on the port (the
// file a link leads to), from /proc/locks; empty when none is known.
std::string PortHolder(const std::string& port);

}  // namespace drvhost
