#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace drvhost {

// The registers a function 6 or 16 request asks to write.
struct ModbusWrite {
    int reg = 0;
    std::vector<std::uint16_t> values;
};

// Whether a whole frame asks for function 6 or 16.
bool IsModbusWrite(const std::vector<unsigned char>& frame);

// The write a whole function 6 or 16 frame asks for; none when its data do
// not fit the function (then it is answered with exception 3).
std::optional<ModbusWrite> ReadModbusWrite(const std::vector<unsigned char>& frame);

// The reply to a write request once its request has the final `outcome`:
// the function's own reply when acknowledged, exception 1 when refused,
// 0x0B on a timeout, exception 4 otherwise (failed, expired, unknown).
std::vector<unsigned char> WriteOutcomeReply(const std::vector<unsigned char>& frame,
                                             const std::string& outcome);

}  // namespace drvhost
