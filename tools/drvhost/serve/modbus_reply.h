#pragma once

#include <cstddef>
#include <vector>

namespace drvhost {

// The Modbus TCP header's seven bytes: transaction, protocol, length, unit.
constexpr std::size_t kModbusHeader = 7;

// Modbus exception codes the server answers with.
constexpr unsigned char kIllegalFunction = 0x01;
constexpr unsigned char kIllegalAddress = 0x02;
constexpr unsigned char kIllegalValue = 0x03;
constexpr unsigned char kDeviceFailure = 0x04;
constexpr unsigned char kPathUnavailable = 0x0A;
constexpr unsigned char kTargetSilent = 0x0B;

// The reply to `request` (a whole frame) carrying `pdu`: the request's
// transaction, protocol and unit, and the length of what follows.
std::vector<unsigned char> ModbusReply(const std::vector<unsigned char>& request,
                                       const std::vector<unsigned char>& pdu);

// The exception `code` on the request's own function code.
std::vector<unsigned char> ModbusException(const std::vector<unsigned char>& request,
                                           unsigned char code);

// The big-endian word at `at`.
int ModbusWordAt(const std::vector<unsigned char>& frame, std::size_t at);

}  // namespace drvhost
