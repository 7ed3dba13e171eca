#include "tools/qk52v-sim/register_file.h"

#include <json/value.h>

#include "tools/common/command_line.h"
#include "tools/common/json_file.h"
#include "tools/qk52v-sim/register_bank.h"

namespace qk52v_sim {

std::map<int, std::uint16_t> LoadRegisterFile(const std::string& path) {
    const Json::Value root = tools::ReadJsonFile("registers file", path);
    if (!root.isObject()) {
        throw tools::UsageError("registers file " + path + " must hold a JSON object");
    }
    std::map<int, std::uint16_t> values;
    for (const std::string& key : root.getMemberNames()) {
        long long address = 0;
        if (!tools::ParseInteger(key, 0, kRegisterCount - 1, address)) {
            throw tools::UsageError("registers file " + path + ": \"" + key +
                                    "\" is not a register address from 0 to " +
                                    std::to_string(kRegisterCount - 1));
        }
        const Json::Value& value = root[key];
        if (!value.isIntegral() || value.asLargestInt() < 0 || value.asLargestInt() > 0xFFFF) {
            throw tools::UsageError("registers file " + path + ": register " + key +
                                    " needs a whole number from 0 to 65535");
        }
        values[static_cast<int>(address)] = static_cast<std::uint16_t>(value.asLargestInt());
    }
    return values;
}

}  // namespace qk52v_sim
