/*
 * Sets up one slave and applies its scenario file, by the same path at construction and on reload.
 */
#include "tools/qk52v-sim/slave_unit.h"

#include "tools/qk52v-sim/register_file.h"

namespace qk52v_sim {

SlaveUnit::SlaveUnit(int address, int variant, bool live, const std::string& scenario, bool silent)
    : address_(address),
      bank_(live, variant),
      scenario_(scenario),
      silentAtStart_(silent),
      silent_(silent) {
    ReloadScenario();
}

void SlaveUnit::ReloadScenario() {
    if (scenario_.empty()) return;
    // Loaded into a local first, so a throw leaves bank_ and silent_ untouched.
    const Scenario scenario = LoadScenarioFile(scenario_);
    bank_.SetScenario(scenario.registers);
    silent_ = scenario.silent.value_or(silentAtStart_);
}

}  // namespace qk52v_sim
