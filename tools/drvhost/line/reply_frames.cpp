/*
 * Tells from the bytes read so far where a Modbus reply ends, and moves messages between RTU and
 * Modbus TCP framing. Both length rules return 0 until enough bytes have come, so a reader asks
 * again after each read. A Modbus TCP frame should pass MbapAnswers before RtuOfMbap turns it into
 * RTU, since the conversion itself checks nothing.
 */
#include "tools/drvhost/line/reply_frames.h"

#include <algorithm>

#include "host/modbus_frame.h"

namespace drvhost {
namespace {

constexpr std::size_t kMbapHeader = 7;  // transaction, protocol, length, unit
constexpr std::size_t kLongestPdu = 253;

std::uint16_t WordAt(const std::vector<unsigned char>& frame, std::size_t at) {
    return static_cast<std::uint16_t>(frame[at] << 8 | frame[at + 1]);
}

}  // namespace

std::size_t RtuReplyLength(const std::vector<unsigned char>& frame) {
    if (frame.size() < 2) return 0;
    const unsigned char function = frame[1];
    if ((function & 0x80) != 0) return 5;
    switch (function) {
        case 1:
        case 2:
        case 3:
        case 4:
            // Three bytes lead the data and two of CRC follow it: a byte count of 4 makes 9 in
            // all.
            return frame.size() < 3 ? 0 : 5 + std::size_t{frame[2]};
        case 5:
        case 6:
        case 15:
        case 16:
            return 8;
        default:
            return 4;
    }
}

std::size_t MbapFrameLength(const std::vector<unsigned char>& frame) {
    if (frame.size() < kMbapHeader) return 0;
    // The length counts the unit and the PDU; one beyond what Modbus allows
    // still ends somewhere, and is then refused as no answer.
    const std::size_t counted = WordAt(frame, 4);
    // Clamping to 2..254 keeps the frame between 8 and 260 bytes: a length of 300 ends at 260.
    return kMbapHeader - 1 + std::clamp<std::size_t>(counted, 2, kLongestPdu + 1);
}

std::vector<unsigned char> MbapRequest(std::uint16_t transaction, std::uint8_t unit,
                                       const std::vector<unsigned char>& pdu) {
    const std::size_t counted = pdu.size() + 1;
    std::vector<unsigned char> frame(kMbapHeader + pdu.size());
    frame[0] = static_cast<unsigned char>(transaction >> 8);
    frame[1] = static_cast<unsigned char>(transaction & 0xFF);
    // frame[2] and frame[3]: protocol 0, Modbus
    frame[4] = static_cast<unsigned char>(counted >> 8);
    frame[5] = static_cast<unsigned char>(counted & 0xFF);
    frame[6] = unit;
    std::copy(pdu.begin(), pdu.end(), frame.begin() + kMbapHeader);
    return frame;
}

bool MbapAnswers(const std::vector<unsigned char>& frame, std::uint16_t transaction,
                 std::uint8_t unit) {
    // The size test comes first so that no index passes the end. A length that was clamped fails
    // here: 300 is not 260 - 6.
    return frame.size() > kMbapHeader && WordAt(frame, 0) == transaction && WordAt(frame, 2) == 0 &&
           WordAt(frame, 4) == frame.size() - (kMbapHeader - 1) && frame[kMbapHeader - 1] == unit;
}

std::vector<unsigned char> RtuOfMbap(const std::vector<unsigned char>& frame) {
    // Needs at least six bytes: those are cut off, and the unit becomes the slave address.
    std::vector<unsigned char> rtu(frame.begin() + kMbapHeader - 1, frame.end());
    SealRtu(rtu);
    return rtu;
}

void SealRtu(std::vector<unsigned char>& frame) {
    const std::uint16_t crc = host::ModbusCrc(frame.data(), frame.size());
    // RTU sends the CRC low byte first, unlike the other words of a frame.
    frame.push_back(static_cast<unsigned char>(crc & 0xFF));
    frame.push_back(static_cast<unsigned char>(crc >> 8));
}

}  // namespace drvhost
