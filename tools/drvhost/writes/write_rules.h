#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/drvhost/config/write_settings.h"

namespace drvhost {

// Request ids are 1 to 64 printable ASCII characters.
constexpr std::size_t kWriteIdMaxBytes = 64;
bool ValidWriteId(const std::string& id);
// An id as the audit keeps it: at most 64 bytes, anything not printable as '?'.
std::string AuditedWriteId(const std::string& id);

// The allow-list's answer for `values` from register `reg` of the device:
// the one entry that covers every register and holds every value in its
// range, else null with `reason` saying why not.
const WriteAllow* AllowedBy(const std::vector<WriteAllow>& allow, std::uint32_t dataId, int reg,
                            const std::vector<std::uint16_t>& values, std::string& reason);

}  // namespace drvhost
