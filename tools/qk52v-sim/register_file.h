#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace qk52v_sim {

// Reads a scenario: a JSON object from register address (decimal text) to a
// value 0..65535. Throws tools::UsageError naming the file and the fault.
std::map<int, std::uint16_t> LoadRegisterFile(const std::string& path);

}  // namespace qk52v_sim
