#pragma once

#include <string>
#include <vector>

namespace drvhost {

struct SiteLine;

// The most bytes a line's or a device's name holds.
constexpr std::size_t kLineNameMaxBytes = 64;

// Why `name` cannot name a line in a topic, or empty when it can: it holds
// only A-Z, a-z, 0-9, '.', '_' and '-', and at most kLineNameMaxBytes.
std::string LineNameFault(const std::string& name);

// Why `name` cannot be a name the site file gives a line or a device, or
// empty when it can: LineNameFault's rule, and none of the words of
// drvhost's own topics (line, outbox, presence, health), which a name
// beside them would be mistaken for. A port's base name is taken without
// the second rule: no one chose it.
std::string GivenNameFault(const std::string& name);

// The base name of the line's port: "ttyUSB0" for /dev/ttyUSB0, "simulate"
// for a simulated line, "host:502" for a server.
std::string PortBaseName(const SiteLine& line);

// The port's base name with every character a name may not hold made '_',
// cut to kLineNameMaxBytes: the command line's one line, which cannot clash.
std::string SafeLineName(const SiteLine& line);

// Names the lines that have no name of their own after their port's base
// name, where it is safe in a topic and no other line has or would take it.
// Returns, for each line, why it got none (empty: it has a name).
std::vector<std::string> NameLinesByPort(std::vector<SiteLine>& lines);

}  // namespace drvhost
