/*
 * Decides whether a block of 16-bit values may be written to a device's registers, and checks or
 * cleans the ids of write requests. A write passes only when one allow-list entry matches the
 * device, spans the whole block and accepts each value; adjoining entries are not combined.
 */
#include "tools/drvhost/writes/write_rules.h"

namespace drvhost {
namespace {

constexpr int kMaxBlock = 123;
constexpr int kLastRegister = 65535;

// Bytes from 0x80 up fail either way: as negative numbers where char is signed, as too large where
// it is not.
bool Printable(char c) {
    return c >= 0x20 && c <= 0x7E;
}

std::string Registers(int reg, std::size_t count) {
    if (count == 1) return "register " + std::to_string(reg);
    return "registers " + std::to_string(reg) + " to " +
           std::to_string(reg + static_cast<int>(count) - 1);
}

}  // namespace

bool ValidWriteId(const std::string& id) {
    if (id.empty() || id.size() > kWriteIdMaxBytes) return false;
    for (const char c : id) {
        if (!Printable(c)) return false;
    }
    return true;
}

std::string AuditedWriteId(const std::string& id) {
    std::string kept = id.substr(0, kWriteIdMaxBytes);
    for (char& c : kept) {
        if (!Printable(c)) c = '?';
    }
    return kept;
}

const WriteAllow* AllowedBy(const std::vector<WriteAllow>& allow, std::uint32_t dataId, int reg,
                            const std::vector<std::uint16_t>& values, std::string& reason) {
    if (values.empty() || values.size() > static_cast<std::size_t>(kMaxBlock)) {
        reason = "a write holds 1 to 123 values, not " + std::to_string(values.size());
        return nullptr;
    }
    const int count = static_cast<int>(values.size());
    if (reg < 0 || reg + count - 1 > kLastRegister) {
        reason = "register " + std::to_string(reg) + " is outside 0 to 65535";
        return nullptr;
    }
    // Stands unless a covering entry replaces it with a value's fault. It is set before the
    // search, so the text means something only when the result is null.
    reason = Registers(reg, values.size()) + " may not be written";
    for (const WriteAllow& entry : allow) {
        if (entry.dataId != dataId || reg < entry.reg || reg + count > entry.reg + entry.count) {
            continue;
        }
        bool inRange = true;
        for (std::size_t k = 0; k < values.size() && inRange; ++k) {
            // Limits count from the entry's own start: for 4 registers from 100, two values at 102
            // end exactly at 104 and use limits 2 and 3.
            const auto word = static_cast<std::size_t>(reg - entry.reg) + k;
            if (values[k] >= entry.min[word] && values[k] <= entry.max[word]) continue;
            // Ends this entry's check but not the search, as a later entry may cover the same
            // registers with wider limits.
            inRange = false;
            reason = "value " + std::to_string(values[k]) + " for register " +
                     std::to_string(reg + static_cast<int>(k)) + " is outside " +
                     std::to_string(entry.min[word]) + " to " + std::to_string(entry.max[word]);
        }
        if (inRange) return &entry;
    }
    return nullptr;
}

}  // namespace drvhost
