/*
 * Builds Modbus frames for tests from hex text and closes them with the CRC of the common module.
 */
#include "tests/support/frames.h"

#include <stdexcept>

#include "common/modbus_crc/modbus_crc.h"

namespace test_support {

std::vector<unsigned char> FromHex(const std::string& hex) {
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        // A last digit without its partner throws: "01 0" fails after 01 was read.
        if (i + 1 >= hex.size()) throw std::invalid_argument("odd hex text: " + hex);
        bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

void SealWithCrc(std::vector<unsigned char>& frame) {
    modbus::AppendCrc(frame);
}

}  // namespace test_support
