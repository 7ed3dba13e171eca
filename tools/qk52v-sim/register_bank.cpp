/*
 * Keeps a register image in which generated values fill the registers that nothing has pinned.
 * Refresh computes a full set into a scratch array, then copies over the unpinned ones. Scenario
 * pins and written pins are separate flags, so replacing a scenario can release its own registers
 * without undoing a master's writes.
 */
#include "tools/qk52v-sim/register_bank.h"

#include <algorithm>

#include "tools/qk52v-sim/live_values.h"

namespace qk52v_sim {

RegisterBank::RegisterBank(bool live, int variant)
    : live_(live),
      variant_(variant),
      words_(kRegisterCount, 0),
      scratch_(kRegisterCount, 0),
      scenario_(kRegisterCount, false),
      written_(kRegisterCount, false) {
    FillLiveValues(0, variant_, words_.data());
}

void RegisterBank::Refresh(double seconds) {
    if (!live_) return;
    seconds_ = seconds;
    FillLiveValues(seconds, variant_, scratch_.data());
    for (std::size_t address = 0; address < words_.size(); ++address) {
        if (!Pinned(address)) words_[address] = scratch_[address];
    }
}

void RegisterBank::SetScenario(const std::map<int, std::uint16_t>& values) {
    std::vector<bool> released(kRegisterCount, false);
    for (std::size_t address = 0; address < scenario_.size(); ++address) {
        released[address] = scenario_[address] && !written_[address];
    }
    std::fill(scenario_.begin(), scenario_.end(), false);
    for (const auto& [address, value] : values) {
        const auto at = static_cast<std::size_t>(address);
        // at() throws for an address outside the bank, a negative one included because the cast
        // makes it huge; the unchecked indexing below relies on that.
        words_.at(at) = value;
        scenario_[at] = true;
        written_[at] = false;  // the scenario's value rules from now on
        released[at] = false;
    }
    // seconds_ is the age at the last Refresh, or 0 in a static bank, so released registers rejoin
    // the others at the same moment.
    FillLiveValues(seconds_, variant_, scratch_.data());
    for (std::size_t address = 0; address < words_.size(); ++address) {
        if (released[address]) words_[address] = scratch_[address];
    }
}

void RegisterBank::PinWritten(int start, int count) {
    // Clamped to the bank: start 4250 with count 5 ends at 4251 and pins one register.
    const int end = std::min(start + count, kRegisterCount);
    for (int address = std::max(start, 0); address < end; ++address) {
        written_[static_cast<std::size_t>(address)] = true;
    }
}

}  // namespace qk52v_sim
