#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace modbus {

// The CRC-16 that ends every Modbus RTU frame, over `length` bytes of `data`
// (reflected polynomial 0xA001, initial value 0xFFFF, no final XOR). A frame
// carries it low byte first.
std::uint16_t Crc16(const unsigned char* data, std::size_t length);

// Ends `frame` with the CRC of what it holds, low byte first.
void AppendCrc(std::vector<unsigned char>& frame);

}  // namespace modbus
