#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace qk52v_sim {

// A slave's scenario: registers held at fixed values and, when the file says
// so, whether the slave answers at all.
struct Scenario {
    std::map<int, std::uint16_t> registers;
    std::optional<bool> silent;
};

// Reads a scenario file: a JSON object from register address (decimal text)
// to a value 0..65535, and optionally "silent": true or false. Throws
// tools::UsageError naming the file and the fault.
Scenario LoadScenarioFile(const std::string& path);

}  // namespace qk52v_sim
