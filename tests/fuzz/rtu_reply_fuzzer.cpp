// The RTU line's reply reading, fed any byte stream after a request: noise,
// partial frames, frames of other slaves and functions, late replies, split
// wherever the input says. It runs the line's own loop without the port:
// each read asks the assembler how much it wants, takes at most that of the
// chunk that has come, and a whole frame that belongs to another exchange
// is dropped. Checked independently of the line's code: a frame taken as
// the answer has a valid CRC and comes from the slave asked, to its
// function, at the length that request's reply has (or is its exception);
// every frame is the very next bytes of the stream, and no read takes more
// than the stream holds or asks for nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/modbus_frame.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/drvhost/line/modbus_request.h"
#include "tools/drvhost/line/reply_assembler.h"
#include "tools/drvhost/line/reply_frames.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::size_t kReadBuffer = 260;  // the line's read buffer: its longest frame
constexpr int kMaxExchanges = 8;

drvhost::ModbusRequest RequestOf(fuzz::ByteReader& input) {
    drvhost::ModbusRequest request;
    const std::uint8_t kind = input.Byte();
    request.slave = input.Byte();
    request.start = input.Word();
    switch (kind % 3) {
        case 0:
            request.kind = drvhost::ModbusRequest::Kind::ReadHolding;
            request.count = 1 + input.Byte() % 125;
            break;
        case 1:
            request.kind = drvhost::ModbusRequest::Kind::WriteSingle;
            request.values = {input.Word()};
            request.count = 1;
            break;
        default:
            request.kind = drvhost::ModbusRequest::Kind::WriteMultiple;
            request.count = 1 + input.Byte() % 123;
            request.values.assign(static_cast<std::size_t>(request.count), 0x1234);
            break;
    }
    return request;
}

bool CrcHolds(const Bytes& frame) {
    if (frame.size() < 4) return false;
    const std::uint16_t crc = host::ModbusCrc(frame.data(), frame.size() - 2);
    return frame[frame.size() - 2] == (crc & 0xFF) && frame.back() == (crc >> 8);
}

// What an answer to `request` looks like, written out here rather than
// taken from the line's code.
void CheckAnswer(const drvhost::ModbusRequest& request, const Bytes& frame) {
    fuzz::Check(CrcHolds(frame), "an answer with a bad CRC");
    fuzz::Check(frame[0] == request.slave, "an answer from another slave");
    const int function = request.Function();
    if (frame[1] == (function | 0x80)) {
        fuzz::Check(frame.size() == 5, "an exception answer of the wrong length");
        return;
    }
    fuzz::Check(frame[1] == function, "an answer to another function");
    if (request.kind == drvhost::ModbusRequest::Kind::ReadHolding) {
        const std::size_t words = static_cast<std::size_t>(request.count);
        fuzz::Check(frame.size() == 5 + 2 * words && frame[2] == 2 * words,
                    "a read answer of the wrong length");
    } else {
        fuzz::Check(frame.size() == 8, "a write answer of the wrong length");
    }
}

// One exchange: the bytes that come after the request, in the chunks the
// input cuts them into. The stream ends the exchange as a timeout would.
void Exchange(fuzz::ByteReader& input) {
    const drvhost::ModbusRequest request = RequestOf(input);
    Bytes stream;
    std::vector<std::size_t> cuts;  // where each chunk that comes ends
    for (std::uint8_t chunks = input.Byte() % 16; chunks > 0 && !input.Empty(); --chunks) {
        const Bytes chunk = input.Bytes(1 + input.Byte() % 64);
        stream.insert(stream.end(), chunk.begin(), chunk.end());
        cuts.push_back(stream.size());
    }

    drvhost::ReplyAssembler frames(drvhost::RtuReplyLength);
    std::size_t arrived = 0;  // bytes of the stream the port has had
    std::size_t read = 0;     // bytes of it the line has read
    std::size_t framed = 0;   // bytes of it that frames have taken
    std::size_t nextCut = 0;
    Bytes frame;
    while (true) {
        if (!frames.Next(frame)) {
            // The next read: what has come, or the next chunk if nothing waits.
            if (read == arrived) {
                if (nextCut == cuts.size()) return;  // silence until the deadline
                arrived = cuts[nextCut++];
            }
            const std::size_t wanted = frames.Wanted(kReadBuffer);
            fuzz::Check(wanted > 0 && wanted <= kReadBuffer, "a read of no bytes or too many");
            const std::size_t got = std::min(wanted, arrived - read);
            frames.Feed(stream.data() + read, got);
            read += got;
            fuzz::Check(frames.Held() + framed == read, "held bytes other than those read");
            continue;
        }
        fuzz::Check(framed + frame.size() <= read, "a frame past what was read");
        fuzz::Check(frame.size() >= 1 && frame.size() <= kReadBuffer,
                    "a frame of no or too many bytes");
        fuzz::Check(
            Bytes(stream.begin() + static_cast<std::ptrdiff_t>(framed),
                  stream.begin() + static_cast<std::ptrdiff_t>(framed + frame.size())) == frame,
            "a frame other than the next bytes of the stream");
        framed += frame.size();
        if (drvhost::BelongsElsewhere(request, frame)) continue;
        // The line hands this frame up; the chain takes it as the answer
        // when it finds no fault in it, and counts an exception as answered.
        const bool accepted = drvhost::ReplyFault(request, frame, request.slave).empty();
        if (accepted || drvhost::IsAnswer(request, frame)) CheckAnswer(request, frame);
        if (CrcHolds(frame) && frame.size() >= 5 && frame[0] == request.slave) {
            const bool exception = frame[1] == (request.Function() | 0x80);
            const bool fits = frame[1] == request.Function() &&
                              (request.kind != drvhost::ModbusRequest::Kind::ReadHolding ||
                               frame[2] == 2 * request.count);
            fuzz::Check(!(exception || fits) || drvhost::IsAnswer(request, frame),
                        "an answer of the slave refused");
        }
        return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ByteReader input(data, size);
    for (int exchange = 0; exchange < kMaxExchanges && !input.Empty(); ++exchange) Exchange(input);
    return 0;
}
