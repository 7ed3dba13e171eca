// The Modbus server's handling of what a client sends: any bytes, cut into
// pieces of any size as a socket hands them over (the first byte sets the
// size), split into frames and answered from a fixed set of units. Checked:
// what waits for the rest of a frame stays shorter than the longest frame;
// every reply keeps the request's transaction and unit, says its own length,
// carries the request's function code or that code with the exception bit
// and, as an exception, one of the codes the server gives; a read answered
// holds the image's words.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "tools/drvhost/serve/modbus_answer.h"
#include "tools/drvhost/serve/request_frames.h"

namespace {

// Unit 1 read registers 0 to 47 and 4093 to 4100 (4094 aside); unit 2 is
// offline; unit 3 has completed no cycle.
const std::map<int, drvhost::RegisterBoard>& Boards() {
    static const std::map<int, drvhost::RegisterBoard> boards = [] {
        std::map<int, drvhost::RegisterBoard> made;
        auto image = std::make_shared<drvhost::RegisterImage>();
        for (int k = 0; k < 48; ++k) image->words[k] = static_cast<std::uint16_t>(k * 977);
        for (int k = 4093; k <= 4100; ++k) {
            if (k != 4094) image->words[k] = static_cast<std::uint16_t>(k);
        }
        made[1].Publish(image);
        made[2].Publish(image);
        made[2].SetOffline(true);
        made[3];
        return made;
    }();
    return boards;
}

void CheckReply(const std::vector<unsigned char>& request,
                const std::vector<unsigned char>& reply) {
    const bool modbus = request[2] == 0 && request[3] == 0;
    if (!modbus) {
        fuzz::Check(reply.empty(), "a frame of another protocol was answered");
        return;
    }
    fuzz::Check(reply.size() >= 9, "a reply shorter than an exception");
    for (int k : {0, 1, 2, 3, 6}) fuzz::Check(reply[k] == request[k], "the header changed");
    fuzz::Check(static_cast<std::size_t>(reply[4] << 8 | reply[5]) == reply.size() - 6,
                "the length does not count the reply");
    const unsigned char function = request[7];
    // An exception: the function with its bit set (a code that has it
    // already keeps it), then the exception code.
    if (reply.size() == 9 && reply[7] == (function | 0x80) && (function >= 0x80 || reply[8] != 0)) {
        const unsigned char code = reply[8];
        fuzz::Check(code == 1 || code == 2 || code == 3 || code == 0x0A || code == 0x0B,
                    "an exception code the server does not give");
        const bool known = Boards().count(request[6]) != 0;
        fuzz::Check(known != (code == 0x0A), "an unknown unit not told so, or a known one");
        fuzz::Check(!known || function == 3 || code == 1, "a function other than 3 not refused");
        return;
    }
    fuzz::Check(function == 3 && request.size() == 12 && request[6] == 1, "an answer to no read");
    const int start = request[8] << 8 | request[9];
    const int count = request[10] << 8 | request[11];
    fuzz::Check(reply[8] == 2 * count && reply.size() == 9 + 2u * count, "a read of another size");
    const auto image = Boards().at(1).Get().image;
    for (int k = 0; k < count; ++k) {
        const int word = reply[9 + 2 * k] << 8 | reply[10 + 2 * k];
        fuzz::Check(image->words.at(start + k) == word, "a word the image does not hold");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const drvhost::UnitLookup units = [](int unit) -> std::optional<drvhost::RegisterBoard::View> {
        const auto found = Boards().find(unit);
        if (found == Boards().end()) return std::nullopt;
        return found->second.Get();
    };
    std::vector<unsigned char> received;
    for (std::size_t at = 1; at < size; at += piece) {
        const std::size_t end = std::min(size, at + piece);
        received.insert(received.end(), data + at, data + end);
        std::vector<std::vector<unsigned char>> frames;
        const bool modbus = drvhost::TakeRequestFrames(received, frames);
        for (const auto& frame : frames) CheckReply(frame, drvhost::AnswerRequest(frame, units));
        if (!modbus) break;
        fuzz::Check(received.size() < drvhost::kLongestRequestFrame, "a frame waits too long");
    }
    return 0;
}
