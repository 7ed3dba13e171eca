/*
 * Sends Modbus requests through the transport and matches replies against the one request it
 * remembers. Each modbus_ call records its function code and count, process checks a raw frame
 * against them, and DeliverReply fills replyRegs_ before calling the device's process_payload.
 */
#include "host/sp_modbus.h"

#include <algorithm>

#include "host/modbus_frame.h"
#include "host/services.h"

SPModbus::SPModbus() = default;
SPModbus::~SPModbus() = default;

bool SPModbus::InitSetting(const Json::Value& settings) {
    return Host() == nullptr || Host()->InitSetting(*this, settings);
}

namespace {

constexpr unsigned char kReadHolding = 3;
constexpr unsigned char kWriteSingle = 6;
constexpr unsigned char kWriteMultiple = 16;

}  // namespace

// The request is recorded before the transport sees it and replaces the previous one, so a late
// reply to an earlier request is judged against this one.
void SPModbus::modbus_read_registers(int start, int count) {
    sentFunction_ = kReadHolding;
    sentCount_ = count;
    if (Transport() != nullptr) Transport()->ReadRegisters(*this, start, count);
}

void SPModbus::modbus_write_register(int address, int value) {
    sentFunction_ = kWriteSingle;
    sentCount_ = 1;
    if (Transport() != nullptr) Transport()->WriteRegister(*this, address, value);
}

void SPModbus::modbus_write_registers(int start, int count, const unsigned short* values) {
    sentFunction_ = kWriteMultiple;
    sentCount_ = count;
    if (Transport() != nullptr) Transport()->WriteRegisters(*this, start, count, values);
}

// After a read of 10 registers, a reply with 8 words is refused. For writes only the function code
// is compared.
bool SPModbus::AnswersRequest(unsigned char function, std::size_t words) const {
    if (function != sentFunction_) return false;
    return function != kReadHolding || words == static_cast<std::size_t>(sentCount_);
}

// Clamps to the buffer: 130 words become 125, and the device is told 125. Words past n keep their
// earlier contents.
int SPModbus::DeliverReply(const std::uint16_t* words, std::size_t count) {
    const std::size_t n = std::min(count, kMaxReplyWords);
    std::copy(words, words + n, replyRegs_);
    return process_payload(requestTag_, static_cast<unsigned int>(n));
}

// Decoding comes first, so data[1], the function code, is read only from a frame that decoded.
int SPModbus::process(unsigned char* data, unsigned int len) {
    std::vector<std::uint16_t> words;
    // A reply with fewer or more registers than were asked for would leave
    // part of the device's block from an earlier read, or spill past it.
    if (!host::DecodeReplyFrame(data, len, slaveAddr_, words) ||
        !AnswersRequest(data[1], words.size())) {
        return on_error();
    }
    return DeliverReply(words.data(), words.size());
}
