// The RTU line's reply reading, fed any byte stream after a request: noise,
// partial frames, frames of other slaves and functions, late replies, split
// wherever the input says. Each input runs twice.
//
// First the reading loop alone: each read asks the assembler how much it
// wants, takes at most that of the chunk that has come, and a whole frame
// that belongs to another exchange is dropped. Checked independently of the
// line's code: a frame taken as the answer has a valid CRC and comes from
// the slave asked, to its function, at the length that request's reply has
// (or is its exception); every frame is the very next bytes of the stream,
// and no read takes more than the stream holds or asks for nothing.
//
// Then the line itself, on a port whose bytes arrive when the input says
// and whose time moves only when the line waits: every exchange ends by its
// deadline, a request goes out only after the line was quiet for the
// silence, the request on the wire is whole with its CRC, and an answer
// handed up is bytes that came in that order and passes the same check. An
// exchange given up as never quiet sent nothing, and bytes had come closer
// together than the silence all through its timeout.
// Bytes of one exchange that come late are there when the next one starts.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/modbus_frame.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/drvhost/line/clock.h"
#include "tools/drvhost/line/modbus_request.h"
#include "tools/drvhost/line/port_io.h"
#include "tools/drvhost/line/port_opener.h"
#include "tools/drvhost/line/reply_assembler.h"
#include "tools/drvhost/line/reply_frames.h"
#include "tools/drvhost/line/rtu_line.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::size_t kReadBuffer = 260;  // the line's read buffer: its longest frame
constexpr std::size_t kMaxExchanges = 8;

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

// One exchange as the input gives it: the request and the bytes that come
// after it, in chunks, each with its arrival's delay.
struct Chunk {
    Bytes bytes;
    int delay = 0;  // 0 with the one before, 1 at the line's pace, 2 within the timeout, 3 late
};

struct ExchangeInput {
    drvhost::ModbusRequest request;
    std::vector<Chunk> chunks;
    bool noiseFirst = false;  // the first chunk is on the line before the request
};

ExchangeInput ExchangeOf(fuzz::ByteReader& input) {
    ExchangeInput exchange;
    exchange.request = RequestOf(input);
    const std::uint8_t shape = input.Byte();
    exchange.noiseFirst = (shape & 0x10) != 0;
    for (std::uint8_t chunks = shape % 16; chunks > 0 && !input.Empty(); --chunks) {
        const std::uint8_t length = input.Byte();
        Bytes bytes = input.Bytes(1 + length % 64);
        // An input that ends at a chunk's length brings no bytes, and no arrival.
        if (!bytes.empty()) exchange.chunks.push_back({std::move(bytes), length >> 6});
    }
    return exchange;
}

// The reading loop alone: the stream ends the exchange as a timeout would.
void ModelExchange(const ExchangeInput& exchange) {
    const drvhost::ModbusRequest& request = exchange.request;
    Bytes stream;
    std::vector<std::size_t> cuts;  // where each chunk that comes ends
    for (const Chunk& chunk : exchange.chunks) {
        stream.insert(stream.end(), chunk.bytes.begin(), chunk.bytes.end());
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

using TimePoint = drvhost::PortIo::TimePoint;
using Duration = TimePoint::duration;

constexpr int kTimeoutMs = 100;
constexpr int kBaud = 9600;
constexpr int kFakePort = 1000;  // never handed to the system

// A character of ten bits at 9600 baud, rounded up.
constexpr Duration kCharacter = std::chrono::microseconds(1042);

// A port whose bytes arrive when the input says and whose time moves only
// when the line waits.
class ScriptedPort : public drvhost::PortIo {
public:
    explicit ScriptedPort(TimePoint start) : now_(start) {}

    // The chunks of the next exchange: the noise now, the rest once the
    // request has been written.
    void Expect(const ExchangeInput& exchange) {
        pending_ = exchange.chunks;
        sentAt_.reset();
        written_.clear();
        if (exchange.noiseFirst && !pending_.empty()) {
            Arrive(pending_.front().bytes, now_);
            pending_.erase(pending_.begin());
        }
    }

    TimePoint Now() override { return now_; }

    int Wait(int fd, short events, TimePoint until) override {
        fuzz::Check(fd == kFakePort, "a wait on another descriptor");
        if (events == POLLOUT) return 1;
        if (Unread() > 0) return 1;
        if (!arrivals_.empty() && arrivals_.front().at <= until) {
            now_ = std::max(now_, arrivals_.front().at);
            return 1;
        }
        now_ = std::max(now_, until);
        return 0;
    }

    ssize_t Read(int fd, unsigned char* buffer, std::size_t size) override {
        fuzz::Check(fd == kFakePort, "a read of another descriptor");
        fuzz::Check(size > 0 && size <= kReadBuffer, "a read of no bytes or too many");
        const std::size_t got = std::min(size, Unread());
        if (got == 0) {
            errno = EAGAIN;
            return -1;
        }
        std::memcpy(buffer, stream_.data() + read_, got);
        read_ += got;
        return static_cast<ssize_t>(got);
    }

    ssize_t Write(int fd, const unsigned char* bytes, std::size_t size, bool) override {
        fuzz::Check(fd == kFakePort, "a write to another descriptor");
        if (!sentAt_) {
            sentAt_ = now_;
            lastBeforeSend_ = LastArrivalBy(now_);
            Schedule();
        }
        written_.insert(written_.end(), bytes, bytes + size);
        return static_cast<ssize_t>(size);
    }

    // When the request went out; none when it did not.
    const std::optional<TimePoint>& SentAt() const { return sentAt_; }
    const Bytes& Written() const { return written_; }
    // The newest byte on the line when the request went out: noise, or a
    // late reply to an earlier one.
    const std::optional<TimePoint>& LastBeforeSend() const { return lastBeforeSend_; }
    // Whether bytes came less than `silence` apart from `from` to `to`: no
    // gap among them, nor the one before `to`, as long as that. The gap
    // before the first of them may be the line's own frame on the wire.
    bool NeverQuiet(Duration silence, TimePoint from, TimePoint to) const {
        std::optional<TimePoint> previous;
        for (const TimePoint at : arrived_) {
            if (at > to) break;
            if (previous && *previous >= from && at - *previous >= silence) return false;
            previous = at;
        }
        return previous && to - *previous < silence;
    }
    // Whether `frame` came in as one run of the bytes read so far.
    bool CameIn(const Bytes& frame) const {
        const auto end = stream_.begin() + static_cast<std::ptrdiff_t>(read_);
        return std::search(stream_.begin(), end, frame.begin(), frame.end()) != end;
    }

private:
    struct Arrival {
        TimePoint at;
        std::size_t end;  // of the stream, once it has come
    };

    // Bytes become readable at their arrival's time, which Wait reaches.
    std::size_t Unread() {
        while (!arrivals_.empty() && arrivals_.front().at <= now_) {
            available_ = arrivals_.front().end;
            arrivals_.pop_front();
        }
        return available_ - read_;
    }

    std::optional<TimePoint> LastArrivalBy(TimePoint when) const {
        std::optional<TimePoint> last;
        for (const TimePoint at : arrived_) {
            if (at <= when) last = std::max(last.value_or(at), at);
        }
        return last;
    }

    void Arrive(const Bytes& bytes, TimePoint at) {
        stream_.insert(stream_.end(), bytes.begin(), bytes.end());
        // Late bytes of an earlier exchange come first.
        if (!arrivals_.empty()) at = std::max(at, arrivals_.back().at);
        arrivals_.push_back({at, stream_.size()});
        arrived_.push_back(at);
    }

    void Schedule() {
        TimePoint at = now_;
        for (const Chunk& chunk : pending_) {
            switch (chunk.delay) {
                case 0:
                    break;
                case 1:
                    at += kCharacter * static_cast<int>(chunk.bytes.size());
                    break;
                case 2:
                    at += std::chrono::milliseconds(kTimeoutMs / 3);
                    break;
                default:
                    at += std::chrono::milliseconds(kTimeoutMs + 20);
                    break;
            }
            Arrive(chunk.bytes, at);
        }
        pending_.clear();
    }

    TimePoint now_;
    Bytes stream_;
    std::size_t read_ = 0;
    std::size_t available_ = 0;
    std::deque<Arrival> arrivals_;
    std::vector<TimePoint> arrived_;
    std::vector<Chunk> pending_;
    std::optional<TimePoint> sentAt_;
    std::optional<TimePoint> lastBeforeSend_;
    Bytes written_;
};

class ScriptedOpener : public drvhost::PortOpener {
public:
    int Open(std::string&) override { return kFakePort; }
    void Close() override {}
    bool Absent() const override { return false; }
    std::string Name() const override { return "scripted port"; }
    std::string Again() const override { return "reopen"; }
    bool Networked() const override { return false; }
};

// The request as the line must put it on the wire.
Bytes RtuRequest(const drvhost::ModbusRequest& request) {
    Bytes frame(1, request.slave);
    const auto pdu = request.Pdu();
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    const std::uint16_t crc = host::ModbusCrc(frame.data(), frame.size());
    frame.push_back(static_cast<unsigned char>(crc & 0xFF));
    frame.push_back(static_cast<unsigned char>(crc >> 8));
    return frame;
}

// The exchange on the line itself.
void LineExchange(drvhost::RtuLine& line, ScriptedPort& port, const ExchangeInput& exchange) {
    const drvhost::ModbusRequest& request = exchange.request;
    port.Expect(exchange);
    Bytes reply;
    std::string error;
    const TimePoint started = port.Now();
    const bool answered = line.Exchange(request, reply, error);
    const Duration silence =
        std::chrono::microseconds(static_cast<int>(line.SilenceSeconds() * 1e6));
    if (!answered && error == drvhost::RtuLine::kNeverQuiet) {
        fuzz::Check(!port.SentAt().has_value(), "a request sent on a line never quiet");
        fuzz::Check(port.Now() - started >= std::chrono::milliseconds(kTimeoutMs),
                    "a line given up as never quiet before its timeout");
        fuzz::Check(port.NeverQuiet(silence, started, port.Now()),
                    "a line given up as never quiet that was quiet for the silence");
        return;
    }
    const auto& sentAt = port.SentAt();
    fuzz::Check(sentAt.has_value(), "an exchange without a request");
    fuzz::Check(port.Written() == RtuRequest(request), "a request other than the one asked");
    fuzz::Check(port.Now() <= *sentAt + std::chrono::milliseconds(kTimeoutMs),
                "an exchange that outlasted its deadline");
    const auto& quiet = port.LastBeforeSend();
    fuzz::Check(!quiet || *sentAt - *quiet >= silence, "a request sent before the line was quiet");
    if (!answered) {
        fuzz::Check(error == "timeout", "an exchange on the scripted port failed otherwise");
        return;
    }
    fuzz::Check(port.CameIn(reply), "an answer of bytes that did not come in that order");
    fuzz::Check(!drvhost::BelongsElsewhere(request, reply),
                "a frame of another exchange handed up");
    const bool accepted = drvhost::ReplyFault(request, reply, request.slave).empty();
    if (accepted || drvhost::IsAnswer(request, reply)) CheckAnswer(request, reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ByteReader input(data, size);
    std::vector<ExchangeInput> exchanges;
    while (exchanges.size() < kMaxExchanges && !input.Empty()) {
        exchanges.push_back(ExchangeOf(input));
    }
    for (const ExchangeInput& exchange : exchanges) ModelExchange(exchange);

    drvhost::LineSettings settings{"scripted", kBaud, 'N', kTimeoutMs};
    drvhost::SystemClock reopening;  // never asked: the scripted port never fails
    ScriptedPort port(TimePoint(std::chrono::hours(1)));
    drvhost::RtuLine line(settings, reopening, std::make_unique<ScriptedOpener>(), port);
    for (const ExchangeInput& exchange : exchanges) LineExchange(line, port, exchange);
    return 0;
}
