#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace drvhost {

// How long a frame is, as far as its first bytes tell; 0 while they do not
// tell yet. A line reads until it has that many bytes.
using FrameLengthRule = std::size_t (*)(const std::vector<unsigned char>& frame);

// An RTU reply: slave, function, what that function carries, then the CRC.
std::size_t RtuReplyLength(const std::vector<unsigned char>& frame);

// A Modbus TCP frame: the seven bytes of its header (transaction, protocol,
// length, unit), then the length's bytes less the unit.
std::size_t MbapFrameLength(const std::vector<unsigned char>& frame);

// The Modbus TCP request carrying `pdu` (function code and data) to `unit`.
std::vector<unsigned char> MbapRequest(std::uint16_t transaction, std::uint8_t unit,
                                       const std::vector<unsigned char>& pdu);

// Whether a whole Modbus TCP frame answers the request of this transaction
// to this unit; one that does not is left over from another exchange.
bool MbapAnswers(const std::vector<unsigned char>& frame, std::uint16_t transaction,
                 std::uint8_t unit);

// The RTU frame that carries what a Modbus TCP frame carries: unit,
// function code and data, then the CRC over them, as a slave on a serial
// line would have sent it.
std::vector<unsigned char> RtuOfMbap(const std::vector<unsigned char>& frame);

// Appends the RTU CRC of what `frame` holds.
void SealRtu(std::vector<unsigned char>& frame);

}  // namespace drvhost
