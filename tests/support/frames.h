#pragma once

#include <string>
#include <vector>

namespace test_support {

// The bytes of a hex text, two digits a byte; spaces between bytes are
// allowed ("01 03 02" and "010302" alike).
std::vector<unsigned char> FromHex(const std::string& hex);

// Appends the Modbus CRC of `frame`, low byte first, so that a frame made up
// by a test reaches the checks behind the CRC.
void SealWithCrc(std::vector<unsigned char>& frame);

}  // namespace test_support
