#pragma once

#include <cstdint>
#include <map>
#include <set>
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
    explicit RegisterBank(bool live);

    // Brings unpinned registers to their live values at the given age of the
    // simulation; a static bank keeps its values of second 0.
    void Refresh(double seconds);
    void Pin(const std::map<int, std::uint16_t>& values);
    void PinWritten(int start, int count);

    std::uint16_t* Words() { return words_.data(); }
    std::uint16_t At(int address) const { return words_.at(static_cast<std::size_t>(address)); }

private:
    bool live_;
    std::vector<std::uint16_t> words_;
    std::vector<std::uint16_t> scratch_;
    std::set<int> pinned_;
};

}  // namespace qk52v_sim
