#include "tools/drvhost/serve/modbus_reply.h"

namespace drvhost {

std::vector<unsigned char> ModbusReply(const std::vector<unsigned char>& request,
                                       const std::vector<unsigned char>& pdu) {
    const std::size_t counted = pdu.size() + 1;
    std::vector<unsigned char> frame{request[0],
                                     request[1],
                                     request[2],
                                     request[3],
                                     static_cast<unsigned char>(counted >> 8),
                                     static_cast<unsigned char>(counted & 0xFF),
                                     request[kModbusHeader - 1]};
    for (const unsigned char byte : pdu) frame.push_back(byte);
    return frame;
}

// The exception bit set on the request's own function code: one that has it
// already keeps its code, where adding 0x80 would name another function.
std::vector<unsigned char> ModbusException(const std::vector<unsigned char>& request,
                                           unsigned char code) {
    const auto function = static_cast<unsigned char>(request[kModbusHeader] | 0x80);
    return ModbusReply(request, {function, code});
}

int ModbusWordAt(const std::vector<unsigned char>& frame, std::size_t at) {
    return frame[at] << 8 | frame[at + 1];
}

}  // namespace drvhost
