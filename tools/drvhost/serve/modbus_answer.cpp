#include "tools/drvhost/serve/modbus_answer.h"

namespace drvhost {
namespace {

constexpr std::size_t kHeader = 7;  // transaction, protocol, length, unit
constexpr int kReadHolding = 3;
constexpr int kMostRegisters = 125;  // what one reply frame carries

// Modbus exception codes.
constexpr unsigned char kIllegalFunction = 0x01;
constexpr unsigned char kIllegalAddress = 0x02;
constexpr unsigned char kIllegalValue = 0x03;
constexpr unsigned char kPathUnavailable = 0x0A;
constexpr unsigned char kTargetSilent = 0x0B;

std::vector<unsigned char> Reply(const std::vector<unsigned char>& request,
                                 const std::vector<unsigned char>& pdu) {
    // Transaction and protocol as asked, the length of what follows, the unit.
    const std::size_t counted = pdu.size() + 1;
    std::vector<unsigned char> frame{request[0],
                                     request[1],
                                     request[2],
                                     request[3],
                                     static_cast<unsigned char>(counted >> 8),
                                     static_cast<unsigned char>(counted & 0xFF),
                                     request[kHeader - 1]};
    for (const unsigned char byte : pdu) frame.push_back(byte);
    return frame;
}

// The exception bit set on the request's own function code: one that has it
// already keeps its code, where adding 0x80 would name another function.
std::vector<unsigned char> Exception(const std::vector<unsigned char>& request,
                                     unsigned char code) {
    const auto function = static_cast<unsigned char>(request[kHeader] | 0x80);
    return Reply(request, {function, code});
}

int WordAt(const std::vector<unsigned char>& frame, std::size_t at) {
    return frame[at] << 8 | frame[at + 1];
}

}  // namespace

std::vector<unsigned char> AnswerRequest(const std::vector<unsigned char>& frame,
                                         const UnitLookup& units) {
    if (frame.size() <= kHeader || WordAt(frame, 2) != 0) return {};
    const std::optional<RegisterBoard::View> unit = units(frame[kHeader - 1]);
    if (!unit) return Exception(frame, kPathUnavailable);
    if (frame[kHeader] != kReadHolding) return Exception(frame, kIllegalFunction);
    if (frame.size() != kHeader + 5) return Exception(frame, kIllegalValue);
    const int start = WordAt(frame, kHeader + 1);
    const int count = WordAt(frame, kHeader + 3);
    if (count < 1 || count > kMostRegisters) return Exception(frame, kIllegalValue);
    if (unit->offline || !unit->image) return Exception(frame, kTargetSilent);
    const std::vector<std::uint16_t> words = unit->image->Span(start, count);
    if (words.empty()) return Exception(frame, kIllegalAddress);
    std::vector<unsigned char> pdu{static_cast<unsigned char>(kReadHolding),
                                   static_cast<unsigned char>(2 * count)};
    for (const std::uint16_t word : words) {
        pdu.push_back(static_cast<unsigned char>(word >> 8));
        pdu.push_back(static_cast<unsigned char>(word & 0xFF));
    }
    return Reply(frame, pdu);
}

}  // namespace drvhost
