#pragma once

#include <cstddef>
#include <vector>

namespace drvhost {

// The longest frame Modbus TCP allows: the header's seven bytes and a PDU of
// 253.
constexpr std::size_t kLongestRequestFrame = 7 + 253;

// Moves every whole Modbus TCP frame at the start of `received` (what a
// connection has sent and not yet been answered) into `frames`, leaving the
// start of the next. False when a header's length fits no frame: less than a
// function code or longer than Modbus allows; the connection is then no
// Modbus client. What stays is always shorter than the longest frame.
bool TakeRequestFrames(std::vector<unsigned char>& received,
                       std::vector<std::vector<unsigned char>>& frames);

}  // namespace drvhost
