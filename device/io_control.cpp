#include <cstdint>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/writer.h>

#include "device/control_codes.h"
#include "device/qk52v_dr.h"

namespace {

using control_code::kDocumentAddress;
using control_code::kDocumentText;
using control_code::kWriteOneRegister;
using control_code::kWriteRegisterBlock;
constexpr int kVettedRequest = 310;
constexpr int kModeVettedRequest = 320;

std::uint16_t WordAt(const void* in, std::size_t index) {
    std::uint16_t word;
    std::memcpy(&word, static_cast<const unsigned char*>(in) + 2 * index, sizeof word);
    return word;
}

bool ParsesAsJson(const void* in, int inLen) {
    if (in == nullptr || inLen <= 0) return false;
    const char* text = static_cast<const char*>(in);
    Json::Value parsed;
    Json::Reader reader;
    return reader.parse(text, text + inLen, parsed, false);
}

}  // namespace

int qk52v_dr::DeviceIoControl(int code, const void* in, int inLen, void* out, int outCap,
                              int& outLen) {
    std::cout << "qk52v_dr::DeviceIoControl " << code << std::endl;
    switch (code) {
        case kWriteOneRegister:
            return WriteOneRegister(in, inLen);
        case kWriteRegisterBlock:
            return WriteRegisterBlock(in, inLen);
        case kVettedRequest:
        case kModeVettedRequest:
            return ForwardJsonRequest(code, in, inLen, out, outCap, outLen);
        case kDocumentText:
            return DocumentText(out, outCap, outLen);
        case kDocumentAddress:
            return DocumentAddress(out, outCap, outLen);
        default:
            break;
    }
    // Any other code reports the outcome of the last write, then goes to the host.
    if (out != nullptr && outCap >= static_cast<int>(sizeof writeResult_)) {
        std::memcpy(out, &writeResult_, sizeof writeResult_);
        outLen = sizeof writeResult_;
    } else {
        outLen = 0;
    }
    return SMDVDevice::DeviceIoControl(code, in, inLen, out, outCap, outLen);
}

int qk52v_dr::WriteOneRegister(const void* in, int inLen) {
    // Address and value: two words.
    if (in == nullptr || inLen < 4) return -1;
    requestTag_ = static_cast<tab_type>(kWriteOneRegister);
    writeResult_ = -1;
    SMDSPDevice::OpenPort();
    const std::uint16_t address = WordAt(in, 0);
    const std::uint16_t value = WordAt(in, 1);
    writeExpect_ = value;
    modbus_write_register(address, value);
    return 0;
}

int qk52v_dr::WriteRegisterBlock(const void* in, int inLen) {
    // First address, then one word per register; an odd last byte is ignored.
    // Any count goes to the host, none included: its Modbus layer decides
    // what a block write may carry. Only the address must be there to read.
    if (in == nullptr || inLen < 2) return -1;
    const int count = inLen / 2 - 1;
    // The host reads the values where they are, after the address; only a
    // buffer that leaves them unaligned for unsigned short gets them copied,
    // before anything changes, since the copy may fail.
    const unsigned char* words = static_cast<const unsigned char*>(in) + 2;
    std::vector<unsigned short> copy;
    const unsigned short* values = reinterpret_cast<const unsigned short*>(words);
    if (reinterpret_cast<std::uintptr_t>(words) % alignof(unsigned short) != 0) {
        copy.resize(static_cast<std::size_t>(count) + 1);  // never empty: an address to hand over
        std::memcpy(copy.data(), words, 2 * static_cast<std::size_t>(count));
        values = copy.data();
    }
    requestTag_ = static_cast<tab_type>(kWriteRegisterBlock);
    writeResult_ = -1;
    SMDSPDevice::OpenPort();
    const std::uint16_t address = WordAt(in, 0);
    writeExpect_ = count;
    modbus_write_registers(address, count, values);
    return 0;
}

int qk52v_dr::ForwardJsonRequest(int code, const void* in, int inLen, void* out, int outCap,
                                 int& outLen) {
    requestTag_ = static_cast<tab_type>(code);
    writeResult_ = -1;
    SMDSPDevice::OpenPort();
    const bool vetted = code == kModeVettedRequest && b_mode_ == 1;
    if (!vetted && !ParsesAsJson(in, inLen)) return -1;
    return SMDVDevice::DeviceIoControl(code, in, inLen, out, outCap, outLen);
}

int qk52v_dr::DocumentText(void* out, int outCap, int& outLen) {
    GenJsonData();
    std::string text;
    {
        std::lock_guard<std::mutex> lock(jsonMutex_);
        Json::FastWriter writer;
        text = writer.write(jsonData_);
    }
    outLen = static_cast<int>(text.size());
    if (out == nullptr || outCap < outLen) return -1;
    std::memcpy(out, text.data(), text.size());
    return 0;
}

int qk52v_dr::DocumentAddress(void* out, int outCap, int& outLen) {
    GenJsonData();
    // Pointer-sized, so the address survives whole on any host.
    const Json::Value* address = &jsonData_;
    constexpr int kAddressSize = static_cast<int>(sizeof(const Json::Value*));
    outLen = kAddressSize;
    if (out == nullptr || outCap < kAddressSize) return -1;
    std::memcpy(out, &address, kAddressSize);
    return 0;
}
