/*
 * Answers a read of holding registers from the unit's last register image. The checks run from the
 * outside in, protocol and unit first, then function, length, count and device state, and the
 * first to fail picks the exception, so a silent device is reported only for a well-formed read.
 */
#include "tools/drvhost/serve/modbus_answer.h"

#include "tools/drvhost/serve/modbus_reply.h"

namespace drvhost {
namespace {

constexpr std::size_t kHeader = kModbusHeader;
constexpr int kReadHolding = 3;
constexpr int kMostRegisters = 125;  // what one reply frame carries

}  // namespace

std::vector<unsigned char> AnswerRequest(const std::vector<unsigned char>& frame,
                                         const UnitLookup& units) {
    if (frame.size() <= kHeader || ModbusWordAt(frame, 2) != 0) return {};
    const std::optional<RegisterBoard::View> unit = units(frame[kHeader - 1]);
    if (!unit) return ModbusException(frame, kPathUnavailable);
    if (frame[kHeader] != kReadHolding) return ModbusException(frame, kIllegalFunction);
    // Function code, start and count make 5 bytes after the header's 7, so the words read next at
    // offsets 8 and 10 lie inside the 12-byte frame.
    if (frame.size() != kHeader + 5) return ModbusException(frame, kIllegalValue);
    const int start = ModbusWordAt(frame, kHeader + 1);
    const int count = ModbusWordAt(frame, kHeader + 3);
    if (count < 1 || count > kMostRegisters) return ModbusException(frame, kIllegalValue);
    if (unit->offline || !unit->image) return ModbusException(frame, kTargetSilent);
    const std::vector<std::uint16_t> words = unit->image->Span(start, count);
    if (words.empty()) return ModbusException(frame, kIllegalAddress);
    std::vector<unsigned char> pdu{static_cast<unsigned char>(kReadHolding),
                                   static_cast<unsigned char>(2 * count)};
    for (const std::uint16_t word : words) {
        pdu.push_back(static_cast<unsigned char>(word >> 8));
        pdu.push_back(static_cast<unsigned char>(word & 0xFF));
    }
    return ModbusReply(frame, pdu);
}

}  // namespace drvhost
