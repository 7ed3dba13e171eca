// DeviceIoControl with any code, input bytes, input length and output
// capacity. The buffers always have the sizes the call names: the host
// promises that, so a buffer smaller than its stated size is no finding.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <json/value.h>

#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr int kMaxCyclesBetweenSteps = 8;

constexpr int kKnownCodes[] = {206, 207, 210, 310, 320, 801, 803, 0};

int CodeOf(fuzz::ByteReader& input) {
    const std::uint8_t selector = input.Byte();
    if (selector < 2 * std::size(kKnownCodes))
        return kKnownCodes[selector % std::size(kKnownCodes)];
    return static_cast<int>(input.Dword());
}

// A stated length and a buffer of exactly that many bytes; a negative or zero
// length comes with a buffer of none, and sometimes with no buffer at all.
struct Buffer {
    std::unique_ptr<unsigned char[]> bytes;
    int length = 0;
    unsigned char* Data() const { return bytes.get(); }
};

Buffer InputBuffer(fuzz::ByteReader& input) {
    const std::uint8_t shape = input.Byte();
    Buffer buffer;
    if (shape % 4 == 0) return buffer;  // no buffer, length 0
    if (shape % 4 == 1) {
        buffer.bytes = std::make_unique<unsigned char[]>(0);
        buffer.length = -static_cast<int>(input.Word());
        return buffer;
    }
    const std::vector<unsigned char> taken = input.Bytes(input.Word());
    buffer.bytes = std::make_unique<unsigned char[]>(taken.size());
    if (!taken.empty()) std::memcpy(buffer.bytes.get(), taken.data(), taken.size());
    buffer.length = static_cast<int>(taken.size());
    return buffer;
}

Buffer OutputBuffer(fuzz::ByteReader& input) {
    const std::uint8_t shape = input.Byte();
    Buffer buffer;
    if (shape % 4 == 0) return buffer;
    if (shape % 4 == 1) {
        buffer.bytes = std::make_unique<unsigned char[]>(0);
        buffer.length = -static_cast<int>(input.Word());
        return buffer;
    }
    // Up to 128 KiB: enough for any document, small enough to stay quick.
    const std::size_t capacity = shape % 4 == 2 ? input.Byte() : input.Word() * 2u;
    buffer.bytes = std::make_unique<unsigned char[]>(capacity);
    buffer.length = static_cast<int>(capacity);
    return buffer;
}

void RunCycle(fuzz::FuzzDevice& device, const fuzz::FuzzServices& services) {
    device.RefreshStatus();
    for (int reply = 0; reply < 6; ++reply) {
        fuzz::AnswerLastRead(device, services, fuzz::SampleRegisters());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = (fuzz::SilenceStandardOutput(), true);
    (void)quiet;
    fuzz::ByteReader input(data, size);
    fuzz::FuzzDevice device;
    fuzz::FuzzServices services;
    services.Attach(device);
    const std::uint8_t setup = input.Byte();
    device.b_mode_ = fuzz::ModeOf(setup);
    services.ioControlResult = setup & 0x10 ? -1 : 0;
    services.openPortResult = (setup & 0x20) == 0;
    if (setup & 0x40) RunCycle(device, services);

    // A bounded number of steps keeps each run quick; longer histories add
    // little that a shorter one does not reach. So do the cycles between
    // steps: a whole cycle costs more than all the steps of an input.
    int cyclesLeft = kMaxCyclesBetweenSteps;
    for (int step = 0; step < fuzz::kMaxSteps && !input.Empty(); ++step) {
        const int code = CodeOf(input);
        const Buffer in = InputBuffer(input);
        const Buffer out = OutputBuffer(input);
        try {
            int outLen = -12345;
            const int result =
                device.DeviceIoControl(code, in.Data(), in.length, out.Data(), out.length, outLen);
            if (code == 801 && result == 0) {
                fuzz::Check(outLen >= 0 && outLen <= out.length, "801 claims more than fits");
            }
            if (code == 803 && result == 0) {
                fuzz::Check(outLen == static_cast<int>(sizeof(void*)), "803 without an address");
                std::uintptr_t address = 0;
                std::memcpy(&address, out.Data(), sizeof address);
                fuzz::Check(address != 0, "803 hands out a null address");
            }
        } catch (const Json::Exception&) {
            // The control text's parser may refuse what it cannot hold.
        }
        if ((setup & 0x80) && cyclesLeft > 0) {
            RunCycle(device, services);
            --cyclesLeft;
        }
        services.Clear();
    }
    fuzz::CheckedDocument(device);
    return 0;
}
