#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "tools/drvhost/poll/register_image.h"

namespace drvhost {

// What a unit id stands for: the registers of its device; none for a unit
// id no device has.
using UnitLookup = std::function<std::optional<RegisterBoard::View>(int unit)>;

// The Modbus TCP reply to one whole request frame (the header's seven bytes,
// then function code and data), answered from the devices' last completed
// cycles; never a frame on a line. Empty when the frame is not Modbus
// (another protocol id, or no function code) and the connection should go.
std::vector<unsigned char> AnswerRequest(const std::vector<unsigned char>& frame,
                                         const UnitLookup& units);

}  // namespace drvhost
