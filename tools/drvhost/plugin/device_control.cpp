/*
 * Wraps the device's numbered control calls in typed functions: the document as text or by
 * address, a register write and its outcome. Each answer's length is checked before its bytes are
 * used, and an unusable one becomes an empty text, a null or -1.
 */
#include "tools/drvhost/plugin/device_control.h"

#include <cstring>
#include <string>
#include <vector>

#include <json/reader.h>

#include "device/control_codes.h"
#include "host/v_device_interface.h"
#include "tools/drvhost/config/options.h"

namespace drvhost {
namespace {

using control_code::kDocumentAddress;
using control_code::kDocumentText;
using control_code::kWriteOneRegister;
using control_code::kWriteOutcome;
using control_code::kWriteRegisterBlock;
constexpr int kMaxDocumentBytes = 1 << 24;

}  // namespace

std::string ReadDocumentText(VDeviceInterface& device) {
    std::vector<char> text(1 << 16);
    int length = 0;
    int result = device.DeviceIoControl(kDocumentText, nullptr, 0, text.data(),
                                        static_cast<int>(text.size()), length);
    // A failed call that reports a larger length is tried once more with that size: for 100000
    // bytes the first 65536-byte buffer is too small, the second fits. Lengths above 16 MiB are
    // not allocated.
    if (result != 0 && length > static_cast<int>(text.size()) && length <= kMaxDocumentBytes) {
        text.resize(static_cast<std::size_t>(length));
        result = device.DeviceIoControl(kDocumentText, nullptr, 0, text.data(),
                                        static_cast<int>(text.size()), length);
    }
    if (result != 0 || length <= 0 || length > static_cast<int>(text.size())) return {};
    return std::string(text.data(), static_cast<std::size_t>(length));
}

Json::Value ReadDocument(VDeviceInterface& device) {
    return DocumentOf(ReadDocumentText(device));
}

const Json::Value* DocumentAddress(VDeviceInterface& device) {
    // The device writes a pointer's bytes: 4 on the 32-bit target.
    constexpr int kAddressBytes = sizeof(void*);
    unsigned char out[kAddressBytes] = {};
    int length = 0;
    if (device.DeviceIoControl(kDocumentAddress, nullptr, 0, out, kAddressBytes, length) != 0 ||
        length != kAddressBytes) {
        return nullptr;
    }
    const Json::Value* address = nullptr;
    // Copied bytewise because the buffer has no pointer alignment.
    std::memcpy(static_cast<void*>(&address), out, kAddressBytes);
    return address;
}

Json::Value DocumentOf(const std::string& text) {
    Json::Value document;
    if (text.empty()) return document;
    Json::Reader reader;
    if (!reader.parse(text.data(), text.data() + text.size(), document, false)) {
        // A fresh null, since a failed parse may have left part of the document behind.
        return Json::Value();
    }
    return document;
}

int IssueWrite(VDeviceInterface& device, const WriteRequest& write) {
    // Native-order words: the address, then the values.
    std::vector<std::uint16_t> words{static_cast<std::uint16_t>(write.address)};
    words.insert(words.end(), write.values.begin(), write.values.end());
    // One value at address 10 goes out as two words, 4 bytes; three values as a block of four
    // words, 8 bytes.
    const int code = write.values.size() == 1 ? kWriteOneRegister : kWriteRegisterBlock;
    int outLen = 0;
    return device.DeviceIoControl(code, words.data(), static_cast<int>(2 * words.size()), nullptr,
                                  0, outLen);
}

std::int32_t WriteOutcome(VDeviceInterface& device) {
    std::int32_t outcome = -1;
    unsigned char out[sizeof outcome] = {};
    int outLen = 0;
    device.DeviceIoControl(kWriteOutcome, nullptr, 0, out, sizeof out, outLen);
    // The call's result is not consulted: only an answer of exactly four bytes replaces the -1.
    if (outLen == sizeof outcome) std::memcpy(&outcome, out, sizeof outcome);
    return outcome;
}

}  // namespace drvhost
