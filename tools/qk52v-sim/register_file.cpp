/*
 * Turns a JSON file into a Scenario, checking the kind of file first, then the root, then one key
 * after another. The first entry that does not fit throws, so a caller gets a complete scenario or
 * none and can keep an earlier one untouched.
 */
#include "tools/qk52v-sim/register_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include <json/value.h>

#include "tools/common/command_line.h"
#include "tools/common/json_file.h"
#include "tools/qk52v-sim/register_bank.h"

namespace qk52v_sim {
namespace {

// A FIFO would block the simulator and a device such as /dev/zero never ends:
// only a regular file is read.
void ExpectRegularFile(const std::string& path) {
    // stat follows symbolic links, so a link to a regular file is accepted.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        throw tools::UsageError("cannot read registers file " + path + ": " + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        throw tools::UsageError("registers file " + path + " is not a regular file");
    }
}

Json::Value ReadScenario(const std::string& path) {
    ExpectRegularFile(path);
    return tools::ReadJsonFile("registers file", path);
}

// "registers file PATH: " and the parts.
[[noreturn]] void Refuse(const std::string& path, std::initializer_list<std::string_view> parts) {
    std::string message = "registers file " + path + ": ";
    for (std::string_view part : parts) message += part;
    throw tools::UsageError(message);
}

}  // namespace

Scenario LoadScenarioFile(const std::string& path) {
    const Json::Value root = ReadScenario(path);
    if (!root.isObject()) {
        throw tools::UsageError("registers file " + path + " must hold a JSON object");
    }
    const std::string lastAddress = std::to_string(kRegisterCount - 1);
    Scenario scenario;
    for (const std::string& key : root.getMemberNames()) {
        // Tested before the address parse, which would refuse the word. Without this key
        // scenario.silent stays empty, which a caller can tell apart from an explicit false.
        if (key == "silent") {
            if (!root[key].isBool()) Refuse(path, {"\"silent\" needs true or false"});
            scenario.silent = root[key].asBool();
            continue;
        }
        long long address = 0;
        if (!tools::ParseInteger(key, 0, kRegisterCount - 1, address)) {
            Refuse(path, {"\"", key, "\" is not a register address from 0 to ", lastAddress});
        }
        const Json::Value& value = root[key];
        // The type test comes first because asLargestInt throws its own exception on a string or
        // an object. A number written as 5.0 counts as integral and passes; 5.5 does not. The
        // range test makes the cast to 16 bits below lossless.
        if (!value.isIntegral() || value.asLargestInt() < 0 || value.asLargestInt() > 0xFFFF) {
            Refuse(path, {"register ", key, " needs a whole number from 0 to 65535"});
        }
        scenario.registers[static_cast<int>(address)] =
            static_cast<std::uint16_t>(value.asLargestInt());
    }
    return scenario;
}

}  // namespace qk52v_sim
