/*
 * Checks and unpacks Modbus RTU replies. DecodeReplyFrame tests length, CRC and slave address
 * before it trusts the function code, and leaves words empty whenever it returns false.
 */
#include "host/modbus_frame.h"

#include "common/modbus_crc/modbus_crc.h"

namespace host {
namespace {

std::uint16_t BigEndianWord(const unsigned char* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

}  // namespace

std::uint16_t ModbusCrc(const unsigned char* data, std::size_t len) {
    return modbus::Crc16(data, len);
}

bool DecodeReplyFrame(const unsigned char* frame, std::size_t len, std::uint8_t slave,
                      std::vector<std::uint16_t>& words) {
    words.clear();
    // Five bytes hold address, function, one body byte and the CRC, so frame[2] exists and len - 2
    // cannot wrap.
    if (frame == nullptr || len < 5) return false;
    const std::uint16_t crc = ModbusCrc(frame, len - 2);
    if (frame[len - 2] != (crc & 0xFF) || frame[len - 1] != (crc >> 8)) return false;
    if (frame[0] != slave) return false;
    const unsigned char function = frame[1];
    const std::size_t body = len - 4;  // bytes between function code and CRC
    switch (function) {
        case 3:
        case 4: {
            const std::size_t bytes = frame[2];
            // Two registers need byte count 4, body 5 and len 9. This match keeps the loop short
            // of the CRC; a count of 0 succeeds with no words.
            if (bytes % 2 != 0 || body != bytes + 1) return false;
            for (std::size_t i = 0; i < bytes; i += 2)
                words.push_back(BigEndianWord(frame + 3 + i));
            return true;
        }
        case 6:
            if (body != 4) return false;
            words = {BigEndianWord(frame + 4), BigEndianWord(frame + 2)};
            return true;
        case 16:
            if (body != 4) return false;
            words = {16, BigEndianWord(frame + 4)};
            return true;
        default:
            return false;  // exception replies (function | 0x80) and unknown functions
    }
}

}  // namespace host
