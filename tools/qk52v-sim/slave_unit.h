#pragma once

#include <string>

#include "tools/qk52v-sim/register_bank.h"

namespace qk52v_sim {

// One slave address the simulator answers for: its registers, its scenario
// file and whether it answers at all.
class SlaveUnit {
public:
    // Reads the scenario file, if one is named; throws tools::UsageError.
    SlaveUnit(int address, int variant, bool live, const std::string& scenario, bool silent);

    int Address() const { return address_; }
    bool Silent() const { return silent_; }
    RegisterBank& Bank() { return bank_; }
    const std::string& ScenarioPath() const { return scenario_; }

    // Reads the scenario file again: it replaces the previous one, and a
    // slave it does not set silent or answering is as the command line said.
    // A bad file changes nothing and throws tools::UsageError.
    void ReloadScenario();

private:
    int address_;
    RegisterBank bank_;
    std::string scenario_;
    bool silentAtStart_;
    bool silent_;
};

}  // namespace qk52v_sim
