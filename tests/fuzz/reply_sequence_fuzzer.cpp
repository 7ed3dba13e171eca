// Any sequence of polling starts, replies (as words or as raw RTU frames),
// control requests, document and value queries, in any order: the device
// must neither crash nor hand out a broken document.
#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

#include "host/modbus_frame.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/frames.h"

namespace {

std::vector<std::uint16_t> WordsOf(const std::vector<unsigned char>& bytes) {
    std::vector<std::uint16_t> words(bytes.size() / 2);
    for (std::size_t i = 0; i < words.size(); ++i) {
        words[i] = static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    return words;
}

// A frame from the input; with `sealed` it gets the right slave address and
// CRC, so that it reaches the decoding of its body.
std::vector<unsigned char> FrameOf(fuzz::ByteReader& input, bool sealed) {
    std::vector<unsigned char> frame = input.Bytes(input.Byte());
    if (sealed) {
        if (frame.empty()) frame.push_back(1);
        frame[0] = 1;
        test_support::SealWithCrc(frame);
    }
    return frame;
}

int Control(fuzz::FuzzDevice& device, int code, const std::vector<unsigned char>& in) {
    std::vector<unsigned char> out(64);
    int outLen = 0;
    return device.DeviceIoControl(code, in.empty() ? nullptr : in.data(),
                                  static_cast<int>(in.size()), out.data(),
                                  static_cast<int>(out.size()), outLen);
}

void Step(fuzz::FuzzDevice& device, fuzz::FuzzServices& services, fuzz::ByteReader& input) {
    const std::uint8_t op = input.Byte();
    switch (op % 12) {
        case 0:
            device.RefreshStatus();
            break;
        case 1:
            fuzz::AnswerLastRead(device, services, fuzz::SampleRegisters());
            break;
        case 2: {
            const std::vector<std::uint16_t> words = WordsOf(input.Bytes(input.Byte()));
            device.DeliverReply(words.data(), words.size());
            break;
        }
        case 3: {
            std::vector<unsigned char> frame = FrameOf(input, (op & 0x80) != 0);
            device.process(frame.data(), static_cast<unsigned int>(frame.size()));
            break;
        }
        case 4:
            Control(device, 206, input.Bytes(input.Byte() % 8));
            break;
        case 5:
            Control(device, 210, input.Bytes(input.Byte()));
            break;
        case 6:
            Control(device, op & 0x80 ? 320 : 310, input.Bytes(input.Byte()));
            break;
        case 7:
            Control(device, 207, {});
            break;
        case 8:
            fuzz::CheckedDocument(device);
            break;
        case 9:
            fuzz::CheckValueQuery(device);
            break;
        case 10:
            device.on_error();
            break;
        default: {
            std::vector<unsigned char> out(sizeof(void*));
            int outLen = 0;
            device.DeviceIoControl(803, nullptr, 0, out.data(), static_cast<int>(out.size()),
                                   outLen);
            break;
        }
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
    if (setup & 0x04) fuzz::FillMaps(device);
    services.queueRulesOnCheckThreshold = (setup & 0x08) != 0;
    services.batchResult = (setup & 0x10) != 0;

    // A bounded number of steps keeps each run quick; longer histories add
    // little that a shorter one does not reach.
    for (int step = 0; step < fuzz::kMaxSteps && !input.Empty(); ++step) {
        try {
            Step(device, services, input);
        } catch (const Json::Exception&) {
            // The control text's parser may refuse what it cannot hold.
        }
    }
    fuzz::CheckedDocument(device);
    fuzz::CheckValueQuery(device);
    return 0;
}
