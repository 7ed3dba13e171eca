#include "tools/qk52v-sim/register_bank.h"

#include <algorithm>

#include "tools/qk52v-sim/live_values.h"

namespace qk52v_sim {

RegisterBank::RegisterBank(bool live)
    : live_(live), words_(kRegisterCount, 0), scratch_(kRegisterCount, 0) {
    FillLiveValues(0, words_.data());
}

void RegisterBank::Refresh(double seconds) {
    if (!live_) return;
    FillLiveValues(seconds, scratch_.data());
    for (int address = 0; address < kRegisterCount; ++address) {
        if (pinned_.count(address) == 0)
            words_[static_cast<std::size_t>(address)] = scratch_[static_cast<std::size_t>(address)];
    }
}

void RegisterBank::Pin(const std::map<int, std::uint16_t>& values) {
    for (const auto& [address, value] : values) {
        words_.at(static_cast<std::size_t>(address)) = value;
        pinned_.insert(address);
    }
}

void RegisterBank::PinWritten(int start, int count) {
    const int end = std::min(start + count, kRegisterCount);
    for (int address = std::max(start, 0); address < end; ++address) pinned_.insert(address);
}

}  // namespace qk52v_sim
