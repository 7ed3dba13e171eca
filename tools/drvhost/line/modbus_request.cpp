/*
 * Turns a ModbusRequest into the bytes that go out and judges the frame that comes back.
 * RequestFault tells whether a block write fits a frame, and Pdu builds function code and data, to
 * which the line adds slave address and CRC. For replies, BelongsElsewhere decides whether a line
 * drops a frame and goes on waiting, while ReplyFault words why a frame does not answer. Nothing
 * here keeps state between calls.
 */
#include "tools/drvhost/line/modbus_request.h"

#include "host/modbus_frame.h"

namespace drvhost {
namespace {

constexpr int kLargestBlockWrite = 123;  // registers: a byte count of 246 in one frame

// High byte first, as Modbus sends its words: 4245 (0x1095) goes out as 0x10, 0x95.
void PutWord(std::vector<unsigned char>& out, int word) {
    out.push_back(static_cast<unsigned char>((word >> 8) & 0xFF));
    out.push_back(static_cast<unsigned char>(word & 0xFF));
}

const char* ExceptionText(int code) {
    switch (code) {
        case 1:
            return "illegal function";
        case 2:
            return "illegal data address";
        case 3:
            return "illegal data value";
        case 4:
            return "slave device failure";
        default:
            return "exception";
    }
}

// The CRC travels low byte first, unlike the data words. The frame must hold at least two bytes or
// the subtraction wraps; callers check for five beforehand.
bool CrcHolds(const std::vector<unsigned char>& frame) {
    const std::uint16_t crc = host::ModbusCrc(frame.data(), frame.size() - 2);
    return frame[frame.size() - 2] == (crc & 0xFF) && frame.back() == (crc >> 8);
}

}  // namespace

int ModbusRequest::Function() const {
    switch (kind) {
        case Kind::WriteSingle:
            return 6;
        case Kind::WriteMultiple:
            return 16;
        case Kind::ReadHolding:
        default:
            return 3;
    }
}

std::vector<unsigned char> ModbusRequest::Pdu() const {
    std::vector<unsigned char> pdu{static_cast<unsigned char>(Function())};
    PutWord(pdu, start);
    switch (kind) {
        case Kind::ReadHolding:
            PutWord(pdu, count);
            break;
        case Kind::WriteSingle:
            PutWord(pdu, values.empty() ? 0 : values[0]);
            break;
        case Kind::WriteMultiple:
            PutWord(pdu, count);
            // The byte count comes from the values, the register count above from `count`;
            // RequestFault reports a request where the two disagree.
            pdu.push_back(static_cast<unsigned char>((2 * values.size()) & 0xFF));
            for (const std::uint16_t value : values) PutWord(pdu, value);
            break;
    }
    return pdu;
}

std::string ModbusRequest::Describe() const {
    switch (kind) {
        case Kind::WriteSingle:
            return "write " + std::to_string(start) + " = " +
                   std::to_string(values.empty() ? 0 : values[0]);
        case Kind::WriteMultiple:
            return "write " + std::to_string(start) + " count " + std::to_string(count);
        case Kind::ReadHolding:
        default:
            return "read " + std::to_string(start) + " count " + std::to_string(count);
    }
}

std::string RequestFault(const ModbusRequest& request) {
    if (request.kind != ModbusRequest::Kind::WriteMultiple) return {};
    if (request.count < 1 || request.count > kLargestBlockWrite) {
        return "a block write carries 1 to " + std::to_string(kLargestBlockWrite) +
               " registers, not " + std::to_string(request.count);
    }
    if (request.values.size() != static_cast<std::size_t>(request.count)) {
        return "a block write of " + std::to_string(request.count) + " registers with " +
               std::to_string(request.values.size()) + " values";
    }
    return {};
}

std::string ReplyFault(const ModbusRequest& request, const std::vector<unsigned char>& frame,
                       std::uint8_t slave) {
    // Five bytes is the shortest reply, an exception: slave, function, code and two of CRC. The
    // CRC comes next, since in a damaged frame no other field means anything.
    if (frame.size() < 5) return "reply too short";
    if (!CrcHolds(frame)) return "CRC error";
    if (frame[0] != slave) return "reply from slave " + std::to_string(frame[0]);
    // Must precede the function check: an exception to a read carries 0x83, which would otherwise
    // be reported as a reply to function 131.
    if ((frame[1] & 0x80) != 0) {
        return "exception reply " + std::to_string(frame[2]) + " (" + ExceptionText(frame[2]) + ")";
    }
    if (frame[1] != request.Function()) {
        return "reply to function " + std::to_string(frame[1]) + " instead of " +
               std::to_string(request.Function());
    }
    // A read of 6 registers takes 5 + 12 = 17 bytes with a byte count of 12; a write's reply is 8
    // bytes whatever it wrote.
    const std::size_t expected = request.kind == ModbusRequest::Kind::ReadHolding
                                     ? 5 + 2 * static_cast<std::size_t>(request.count)
                                     : 8;
    if (frame.size() != expected ||
        (request.kind == ModbusRequest::Kind::ReadHolding && frame[2] != 2 * request.count)) {
        return "reply of " + std::to_string(frame.size()) + " bytes does not answer " +
               request.Describe();
    }
    return {};
}

bool BelongsElsewhere(const ModbusRequest& request, const std::vector<unsigned char>& frame) {
    // A damaged frame is not called foreign, so the exchange ends with it and ReplyFault can name
    // the CRC error.
    if (frame.size() < 5 || !CrcHolds(frame)) return false;
    if (frame[0] != request.slave) return true;
    const int function = request.Function();
    // Without the exception bit, 0x83 compares as 3, so an exception to another function is also
    // foreign.
    if ((frame[1] & 0x7F) != function) return true;
    if ((frame[1] & 0x80) != 0) return false;  // its exception answers it
    return request.kind == ModbusRequest::Kind::ReadHolding && frame[2] != 2 * request.count;
}

// An exception counts as an answer here, though ReplyFault reports it as a fault.
bool IsAnswer(const ModbusRequest& request, const std::vector<unsigned char>& frame) {
    return frame.size() >= 5 && CrcHolds(frame) && !BelongsElsewhere(request, frame);
}

}  // namespace drvhost
