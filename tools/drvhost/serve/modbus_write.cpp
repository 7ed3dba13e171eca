/*
 * Recognises the two write functions, turns a request into its first register and values, and
 * builds the reply once the outcome is known. The reply needs the request frame again, so the
 * server keeps it while a write is pending. A malformed request gives no value, and the caller
 * picks the exception.
 */
#include "tools/drvhost/serve/modbus_write.h"

#include "tools/drvhost/serve/modbus_reply.h"

namespace drvhost {
namespace {

constexpr unsigned char kWriteOne = 6;
constexpr unsigned char kWriteMany = 16;
constexpr int kMostWritten = 123;  // what one function 16 request carries

}  // namespace

bool IsModbusWrite(const std::vector<unsigned char>& frame) {
    return frame.size() > kModbusHeader &&
           (frame[kModbusHeader] == kWriteOne || frame[kModbusHeader] == kWriteMany);
}

std::optional<ModbusWrite> ReadModbusWrite(const std::vector<unsigned char>& frame) {
    if (!IsModbusWrite(frame)) return std::nullopt;
    ModbusWrite write;
    if (frame[kModbusHeader] == kWriteOne) {
        if (frame.size() != kModbusHeader + 5) return std::nullopt;
        write.reg = ModbusWordAt(frame, kModbusHeader + 1);
        write.values.push_back(static_cast<std::uint16_t>(ModbusWordAt(frame, kModbusHeader + 3)));
        return write;
    }
    if (frame.size() < kModbusHeader + 6) return std::nullopt;
    write.reg = ModbusWordAt(frame, kModbusHeader + 1);
    const int count = ModbusWordAt(frame, kModbusHeader + 3);
    const std::size_t bytes = frame[kModbusHeader + 5];
    // The count comes twice, in registers and in bytes, and both must fit the frame's length
    // before values are read: 2 registers need 4 bytes and a frame of 7 + 6 + 4 = 17.
    if (count < 1 || count > kMostWritten || bytes != 2 * static_cast<std::size_t>(count) ||
        frame.size() != kModbusHeader + 6 + bytes) {
        return std::nullopt;
    }
    for (int k = 0; k < count; ++k) {
        const std::size_t at = kModbusHeader + 6 + 2 * static_cast<std::size_t>(k);
        write.values.push_back(static_cast<std::uint16_t>(ModbusWordAt(frame, at)));
    }
    // The last register must still fit 16 bits: 65534 with count 2 passes, with count 3 it would
    // end at 65536.
    if (write.reg + count - 1 > 0xFFFF) return std::nullopt;
    return write;
}

std::vector<unsigned char> WriteOutcomeReply(const std::vector<unsigned char>& frame,
                                             const std::string& outcome) {
    if (outcome == "acknowledged") {
        // Both functions answer with the request's first four data bytes:
        // the register and its value, or the first register and the count.
        return ModbusReply(frame,
                           {frame.begin() + kModbusHeader, frame.begin() + kModbusHeader + 5});
    }
    if (outcome == "refused") return ModbusException(frame, kIllegalFunction);
    if (outcome == "timeout") return ModbusException(frame, kTargetSilent);
    // Any other text ends here, "pending" too, so an outcome still open must not be passed in.
    return ModbusException(frame, kDeviceFailure);
}

}  // namespace drvhost
