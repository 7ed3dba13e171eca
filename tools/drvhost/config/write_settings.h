#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

namespace drvhost {

// One entry of the allow-list: the registers of one device that may be
// written, and the range each word may take.
struct WriteAllow {
    std::uint32_t dataId = 0;        // the device the entry names
    int reg = 0;                     // the first register
    int count = 1;                   // 1..123 registers from `reg`
    std::vector<std::uint16_t> min;  // one a word
    std::vector<std::uint16_t> max;
    bool confirm = false;  // a select must come before the operate
    int fileLine = 0;
};

// The site file's `writes:` map. Nothing is written unless an entry allows it.
struct WriteSettings {
    bool given = false;   // the site file has the map
    bool broker = false;  // requests are taken from the broker
    std::vector<WriteAllow> allow;
};

// Reads and checks `writes:`. `names` gives the site's device names and
// `dataIds` its data ids, each with its data id, for the entries' `device`.
// Throws the site file's tools::UsageError naming the line at fault.
WriteSettings ReadWriteSettings(const YAML::Node& node, const std::string& file,
                                const std::map<std::string, std::uint32_t>& names,
                                const std::map<std::uint32_t, std::uint32_t>& dataIds);

}  // namespace drvhost
