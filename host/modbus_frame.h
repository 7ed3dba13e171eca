#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/host_api.h"

namespace host {

// CRC-16 of a Modbus RTU frame, low byte first on the wire: modbus::Crc16
// (common/modbus_crc), exported here for host programs.
HOST_API std::uint16_t ModbusCrc(const unsigned char* data, std::size_t len);

// Decodes a reply frame of a Modbus RTU slave into the words the host hands to
// a device: for a register read the register values in address order; for a
// single write word 0 is the echoed value and word 1 the address; for a block
// write word 0 is the function code 16 and word 1 the echoed count. False for
// a frame with a wrong CRC, a wrong slave address, an exception reply or a
// shape that does not match its function code.
HOST_API bool DecodeReplyFrame(const unsigned char* frame, std::size_t len, std::uint8_t slave,
                               std::vector<std::uint16_t>& words);

}  // namespace host
