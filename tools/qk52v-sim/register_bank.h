#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace qk52v_sim {

// Holding registers 0 to 4250: every block the monitor answers for.
constexpr int kRegisterCount = 4251;
// Register 4094 sits between the status words and is never polled; it holds
// a value that must not turn up anywhere in a record.
constexpr int kSentinelAddress = 4094;
constexpr std::uint16_t kSentinelValue = 0xBEEF;

// The register image served to masters. Registers set from a scenario file or
// written by a master are pinned: live updates leave them alone.
class RegisterBank {
public:
    // `variant` tells the slaves of one line apart (see FillLiveValues).
    explicit RegisterBank(bool live, int variant = 0);

    // Brings unpinned registers to their live values at the given age of the
    // simulation; a static bank keeps its values of second 0.
    void Refresh(double seconds);
    // Replaces the scenario: its registers are pinned at its values, and those
    // the previous scenario held that it does not name go back to their live
    // values (unless a master wrote them since).
    void SetScenario(const std::map<int, std::uint16_t>& values);
    void PinWritten(int start, int count);

    std::uint16_t* Words() { return words_.data(); }
    std::uint16_t At(int address) const { return words_.at(static_cast<std::size_t>(address)); }

private:
    bool Pinned(std::size_t address) const { return scenario_[address] || written_[address]; }

    bool live_;
    int variant_;
    double seconds_ = 0;
    std::vector<std::uint16_t> words_;
    std::vector<std::uint16_t> scratch_;
    std::vector<bool> scenario_;
    std::vector<bool> written_;
};

}  // namespace qk52v_sim
