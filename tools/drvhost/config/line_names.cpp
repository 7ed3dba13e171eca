#include "tools/drvhost/config/line_names.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "tools/drvhost/config/network_port.h"
#include "tools/drvhost/config/site_file.h"

namespace drvhost {
namespace {

bool NameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

bool TopicWord(const std::string& name) {
    return name == "line" || name == "outbox" || name == "presence" || name == "health";
}

}  // namespace

std::string LineNameFault(const std::string& name) {
    if (name.empty()) return "is empty";
    if (name.size() > kLineNameMaxBytes) {
        return "is " + std::to_string(name.size()) + " bytes, more than " +
               std::to_string(kLineNameMaxBytes);
    }
    const auto bad =
        std::find_if(name.begin(), name.end(), [](char c) { return !NameCharacter(c); });
    if (bad != name.end()) {
        return "may hold only A-Z, a-z, 0-9, '.', '_' and '-', not '" + std::string(1, *bad) + "'";
    }
    return "";
}

std::string GivenNameFault(const std::string& name) {
    if (TopicWord(name)) {
        return "is a word of drvhost's own topics (line, outbox, presence, health), which the "
               "name would be mistaken for";
    }
    return LineNameFault(name);
}

std::string PortBaseName(const SiteLine& line) {
    if (line.simulate) return "simulate";
    return std::filesystem::path(line.port).filename().string();
}

std::string SafeLineName(const SiteLine& line) {
    std::string name = PortBaseName(line).substr(0, kLineNameMaxBytes);
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !NameCharacter(c); }, '_');
    return name.empty() ? "line" : name;
}

std::vector<std::string> NameLinesByPort(std::vector<SiteLine>& lines) {
    // How many lines have or would take each name.
    std::map<std::string, int> uses;
    std::vector<std::string> candidates(lines.size());
    // Counting is finished before a name is handed out, so of two lines at /dev/ttyUSB0 and
    // /tmp/ttyUSB0 neither gets the name, whichever comes first. Names set by hand count too and
    // block a port that would give the same one.
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const SiteLine& line = lines[k];
        if (!line.name.empty()) {
            ++uses[line.name];
        } else if (!IsNetworkPort(line.port)) {
            candidates[k] = PortBaseName(line);
            ++uses[candidates[k]];
        }
    }
    std::vector<std::string> faults(lines.size());
    for (std::size_t k = 0; k < lines.size(); ++k) {
        SiteLine& line = lines[k];
        if (!line.name.empty()) continue;
        // Empty for a network port, which the next test handles before the base is looked at.
        const std::string& base = candidates[k];
        if (IsNetworkPort(line.port)) {
            faults[k] = "a server's line takes no name from its port";
        } else if (!LineNameFault(base).empty()) {
            faults[k] = "its port's base name \"" + base + "\" " + LineNameFault(base);
        } else if (uses[base] > 1) {
            faults[k] = "its port's base name \"" + base + "\" is not unique in the site";
        } else {
            line.name = base;
        }
    }
    return faults;
}

}  // namespace drvhost
