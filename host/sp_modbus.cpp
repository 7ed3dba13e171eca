#include "host/sp_modbus.h"

#include <algorithm>

#include "host/modbus_frame.h"
#include "host/services.h"

SPModbus::SPModbus() = default;
SPModbus::~SPModbus() = default;

bool SPModbus::InitSetting(const Json::Value& settings) {
    return Host() == nullptr || Host()->InitSetting(*this, settings);
}

void SPModbus::modbus_read_registers(int start, int count) {
    if (Transport() != nullptr) Transport()->ReadRegisters(*this, start, count);
}

void SPModbus::modbus_write_register(int address, int value) {
    if (Transport() != nullptr) Transport()->WriteRegister(*this, address, value);
}

void SPModbus::modbus_write_registers(int start, int count, const unsigned short* values) {
    if (Transport() != nullptr) Transport()->WriteRegisters(*this, start, count, values);
}

int SPModbus::DeliverReply(const std::uint16_t* words, std::size_t count) {
    const std::size_t n = std::min(count, kMaxReplyWords);
    std::copy(words, words + n, replyRegs_);
    return process_payload(requestTag_, static_cast<unsigned int>(n));
}

int SPModbus::process(unsigned char* data, unsigned int len) {
    std::vector<std::uint16_t> words;
    if (!host::DecodeReplyFrame(data, len, slaveAddr_, words)) return on_error();
    return DeliverReply(words.data(), words.size());
}
