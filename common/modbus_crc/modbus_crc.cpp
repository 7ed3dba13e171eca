/*
 * Works the checksum out bit by bit, with no lookup table or state kept between calls.
 */
#include "common/modbus_crc/modbus_crc.h"

namespace modbus {

std::uint16_t Crc16(const unsigned char* data, std::size_t length) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            // The bit shifted out decides the XOR: 0x0001 becomes 0xA001, 0x0002 just 0x0001.
            crc = (crc & 1U) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001U)
                                  : static_cast<std::uint16_t>(crc >> 1);
        }
    }
    return crc;
}

void AppendCrc(std::vector<unsigned char>& frame) {
    // Taken before either push, so it never covers its own bytes; an empty frame gets FF FF.
    const std::uint16_t crc = Crc16(frame.data(), frame.size());
    frame.push_back(static_cast<unsigned char>(crc & 0xFF));
    frame.push_back(static_cast<unsigned char>(crc >> 8));
}

}  // namespace modbus
