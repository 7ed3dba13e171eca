// A line that never goes quiet, on a port whose bytes come at a pace the
// test sets and whose time moves only as the line waits and reads: the wait
// for silence is part of the exchange's timeout, the exchange fails as a
// timeout that says why, and a stop ends it at once however fast the bytes
// come.
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fake_line.h"
#include "tools/drvhost/line/mbap_line.h"
#include "tools/drvhost/line/port_io.h"
#include "tools/drvhost/line/port_opener.h"
#include "tools/drvhost/line/rtu_line.h"

namespace e2e {
namespace never_quiet {
namespace {

using drvhost::ModbusRequest;
using TimePoint = drvhost::PortIo::TimePoint;
using Duration = TimePoint::duration;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr int kFakePort = 1000;  // never handed to the system
constexpr int kTimeoutMs = 1000;
const TimePoint kStart{std::chrono::hours(1)};
// A character of ten bits at 9600 baud: bytes back to back on the wire.
constexpr Duration kCharacter = microseconds(1042);

// What the port babbles: slave 2's answer to another request, over and
// over, so that the frames read while a reply is awaited are dropped as
// another exchange's and the wait goes on.
std::vector<unsigned char> OtherSlavesAnswer() {
    std::vector<unsigned char> frame{2, 3, 2, 0, 9};
    FakeLine::Seal(frame);
    return frame;
}

// A port that babbles: a byte every `period` from `from` until `until`, read
// at no more than the port has, each read taking `readCost` of the time.
class BabblingPort : public drvhost::PortIo {
public:
    BabblingPort(Duration period, TimePoint from, TimePoint until, Duration readCost = {})
        : period_(period), from_(from), until_(until), readCost_(readCost) {}

    std::function<void(unsigned long)> onRead;  // after each read, with the reads so far

    TimePoint Now() override { return now_; }

    int Wait(int fd, short events, TimePoint until) override {
        EXPECT_EQ(fd, kFakePort);
        if (events == POLLOUT || Unread() > 0) return 1;
        if (const auto next = NextArrival(); next && *next <= until) {
            now_ = std::max(now_, *next);
            return 1;
        }
        now_ = std::max(now_, until);
        return 0;
    }

    ssize_t Read(int fd, unsigned char* buffer, std::size_t size) override {
        EXPECT_EQ(fd, kFakePort);
        const std::size_t got = std::min<std::size_t>(size, Unread());
        if (got == 0) {
            errno = EAGAIN;
            return -1;
        }
        for (std::size_t k = 0; k < got; ++k) buffer[k] = pattern_[(read_ + k) % pattern_.size()];
        read_ += got;
        now_ += readCost_;
        ++reads_;
        if (onRead) onRead(reads_);
        return static_cast<ssize_t>(got);
    }

    ssize_t Write(int fd, const unsigned char* bytes, std::size_t size, bool) override {
        EXPECT_EQ(fd, kFakePort);
        if (!sentAt_) sentAt_ = now_;
        lastBeforeSend_ = LastArrivalBy(now_);
        written_.insert(written_.end(), bytes, bytes + size);
        return static_cast<ssize_t>(size);
    }

    const std::optional<TimePoint>& SentAt() const { return sentAt_; }
    const std::optional<TimePoint>& LastBeforeSend() const { return lastBeforeSend_; }
    const std::vector<unsigned char>& Written() const { return written_; }
    unsigned long Reads() const { return reads_; }
    void Forget() {
        sentAt_.reset();
        lastBeforeSend_.reset();
        written_.clear();
    }

private:
    // Bytes that have come by `at`.
    unsigned long long ArrivedBy(TimePoint at) const {
        if (at < from_) return 0;
        return static_cast<unsigned long long>((std::min(at, until_) - from_) / period_) + 1;
    }
    unsigned long long Unread() const { return ArrivedBy(now_) - read_; }
    std::optional<TimePoint> NextArrival() const {
        const TimePoint next = from_ + period_ * static_cast<long long>(read_);
        if (next > until_) return std::nullopt;
        return std::max(next, from_);
    }
    std::optional<TimePoint> LastArrivalBy(TimePoint at) const {
        const unsigned long long arrived = ArrivedBy(at);
        if (arrived == 0) return std::nullopt;
        return from_ + period_ * static_cast<long long>(arrived - 1);
    }

    const std::vector<unsigned char> pattern_ = OtherSlavesAnswer();
    TimePoint now_ = kStart;
    Duration period_;
    TimePoint from_;
    TimePoint until_;
    Duration readCost_;
    unsigned long long read_ = 0;
    unsigned long reads_ = 0;
    std::optional<TimePoint> sentAt_;
    std::optional<TimePoint> lastBeforeSend_;
    std::vector<unsigned char> written_;
};

class FakeOpener : public drvhost::PortOpener {
public:
    explicit FakeOpener(bool networked) : networked_(networked) {}
    int Open(std::string&) override { return kFakePort; }
    void Close() override {}
    bool Absent() const override { return false; }
    std::string Name() const override { return "fake port"; }
    std::string Again() const override { return "reopen"; }
    bool Networked() const override { return networked_; }

private:
    bool networked_;
};

const ModbusRequest kRead{ModbusRequest::Kind::ReadHolding, 0, 1, {}};

drvhost::LineSettings Settings() {
    return {"fake", 9600, 'N', kTimeoutMs};
}

std::string Outcome(drvhost::RtuLine& line) {
    std::vector<unsigned char> reply;
    std::string error;
    return line.Exchange(kRead, reply, error) ? std::string() : error;
}

TimePoint Forever() {
    return kStart + std::chrono::hours(1000);
}

// Bytes that never leave a 3.5-character silence (3.65 ms at 9600 baud)
// fail the exchange as a never-quiet timeout when its timeout runs out, with
// no request sent; a line that goes quiet within the timeout sends the
// request after the silence and the wait counts against the same timeout.
TEST(NeverQuietLine, FailsAsATimeoutWithinTheExchangesDeadline) {
    const struct {
        const char* what;
        Duration period;    // between bytes
        int babbleMs;       // how long the babble lasts; -1: for ever
        Duration readCost;  // of each read
        bool neverQuiet;
    } kCases[] = {
        {"800 bytes a second, 1.25 ms apart", microseconds(1250), -1, {}, true},
        {"3 ms apart, just under the silence", microseconds(3000), -1, {}, true},
        {"back to back at the line's speed", kCharacter, -1, {}, true},
        {"a flood faster than the reads", microseconds(1), -1, microseconds(20), true},
        // Quiet enough: the request goes out; what the noise after it makes
        // of the reply is the reply check's business.
        {"4 ms apart, over the silence", microseconds(4000), -1, {}, false},
        {"noise for 300 ms, then quiet", microseconds(1250), 300, {}, false},
    };
    for (const auto& c : kCases) {
        const TimePoint until = c.babbleMs < 0 ? Forever() : kStart + milliseconds(c.babbleMs);
        BabblingPort port(c.period, kStart, until, c.readCost);
        FakeClock clock;
        drvhost::RtuLine line(Settings(), clock, std::make_unique<FakeOpener>(false), port);
        const std::string outcome = Outcome(line);
        EXPECT_EQ(outcome == drvhost::RtuLine::kNeverQuiet, c.neverQuiet)
            << c.what << ": " << outcome;
        // One deadline for the whole exchange, the wait for silence included.
        EXPECT_LE(port.Now() - kStart, milliseconds(kTimeoutMs) + milliseconds(1)) << c.what;
        const bool neverQuiet = c.neverQuiet;
        EXPECT_EQ(line.NeverQuiet(), neverQuiet) << c.what;
        EXPECT_EQ(line.Wire().neverQuiet, neverQuiet ? 1u : 0u) << c.what;
        if (neverQuiet) {
            EXPECT_GE(port.Now() - kStart, milliseconds(kTimeoutMs)) << c.what;
            EXPECT_TRUE(port.Written().empty()) << c.what;
            EXPECT_EQ(line.Wire().exchanges, 0u) << c.what;
            continue;
        }
        ASSERT_TRUE(port.SentAt()) << c.what;
        EXPECT_EQ(port.Written().size(), 8u) << c.what;
        ASSERT_TRUE(port.LastBeforeSend()) << c.what;
        EXPECT_GE(*port.SentAt() - *port.LastBeforeSend(),
                  std::chrono::duration_cast<Duration>(
                      std::chrono::duration<double>(line.SilenceSeconds())))
            << c.what;
    }
}

// The state is the latest exchange's: a line that has gone quiet says so at
// its next exchange, and the count of exchanges given up stays.
TEST(NeverQuietLine, ClearsAtTheFirstExchangeThatFindsTheSilence) {
    BabblingPort port(microseconds(1250), kStart, kStart + milliseconds(2500));
    FakeClock clock;
    drvhost::RtuLine line(Settings(), clock, std::make_unique<FakeOpener>(false), port);
    EXPECT_EQ(Outcome(line), drvhost::RtuLine::kNeverQuiet);
    EXPECT_EQ(Outcome(line), drvhost::RtuLine::kNeverQuiet);
    EXPECT_TRUE(line.NeverQuiet());
    EXPECT_TRUE(port.Written().empty());
    EXPECT_EQ(Outcome(line), "timeout");  // the babble ends at 2.5 s; the slave is silent
    EXPECT_FALSE(line.NeverQuiet());
    EXPECT_EQ(port.Written().size(), 8u);
    EXPECT_EQ(line.Wire().neverQuiet, 2u);
    EXPECT_EQ(line.Wire().exchanges, 1u);
}

// The line's own request is no noise: a long one still on the wire (255
// bytes take 266 ms at 9600 baud) is waited out before the next request,
// and the timeout runs from its end, however short the timeout.
TEST(NeverQuietLine, ItsOwnFrameOnTheWireIsNoNoise) {
    BabblingPort port(microseconds(1000), Forever(), Forever());  // silent
    FakeClock clock;
    drvhost::LineSettings settings = Settings();
    settings.timeoutMs = 100;
    drvhost::RtuLine line(settings, clock, std::make_unique<FakeOpener>(false), port);
    ModbusRequest longWrite{ModbusRequest::Kind::WriteMultiple, 0, 123, {}};
    longWrite.values.assign(123, 0x1234);
    std::vector<unsigned char> reply;
    std::string error;
    EXPECT_FALSE(line.Exchange(longWrite, reply, error));
    EXPECT_EQ(error, "timeout");
    ASSERT_TRUE(port.SentAt());
    const TimePoint first = *port.SentAt();
    EXPECT_EQ(port.Written().size(), 255u);
    port.Forget();
    EXPECT_EQ(Outcome(line), "timeout");
    EXPECT_FALSE(line.NeverQuiet());
    ASSERT_TRUE(port.SentAt());
    EXPECT_GE(*port.SentAt() - first, milliseconds(269));  // 265.6 ms on the wire, 3.6 ms quiet
}

// A flood faster than the line reads it, and a stop asked for while it
// lasts (a signal lands at the 1000th read): the exchange ends without
// another read, before the timeout, whether it was waiting for silence or
// for the reply, on RTU framing and on a Modbus TCP gateway's.
TEST(NeverQuietLine, AStopEndsTheExchangeAtOnceUnderAFlood) {
    constexpr unsigned long kStopAt = 1000;
    const struct {
        const char* what;
        bool gateway;
        int floodFromMs;  // after the start: 0 before the request, later while the reply is awaited
    } kCases[] = {
        {"waiting for silence", false, 0},
        {"waiting for the reply", false, 5},
        {"a gateway, before the request", true, 0},
        {"a gateway, waiting for the reply", true, 5},
    };
    for (const auto& c : kCases) {
        BabblingPort port(microseconds(1), kStart + milliseconds(c.floodFromMs), Forever(),
                          microseconds(20));
        std::atomic<bool> stop{false};
        std::optional<TimePoint> stoppedAt;
        port.onRead = [&](unsigned long reads) {
            if (reads != kStopAt) return;
            stop = true;
            stoppedAt = port.Now();
        };
        FakeClock clock;
        auto opener = std::make_unique<FakeOpener>(c.gateway);
        std::unique_ptr<drvhost::RtuLine> line;
        if (c.gateway) {
            line = std::make_unique<drvhost::MbapLine>(Settings(), clock, std::move(opener), port,
                                                       &stop);
        } else {
            line = std::make_unique<drvhost::RtuLine>(Settings(), clock, std::move(opener), port,
                                                      &stop);
        }
        EXPECT_EQ(Outcome(*line), "stopped") << c.what;
        EXPECT_EQ(port.Reads(), kStopAt) << c.what;
        ASSERT_TRUE(stoppedAt) << c.what;
        EXPECT_EQ(port.Now(), *stoppedAt) << c.what;
        EXPECT_LT(port.Now() - kStart, milliseconds(kTimeoutMs)) << c.what;
        EXPECT_EQ(!port.Written().empty(), c.floodFromMs > 0) << c.what;
    }
}

// Without a stop, a flood holds a gateway's exchange no longer than its
// timeout either.
TEST(NeverQuietLine, AFloodOnAGatewayEndsAtTheTimeout) {
    BabblingPort port(microseconds(1), kStart, Forever(), microseconds(20));
    FakeClock clock;
    drvhost::MbapLine line(Settings(), clock, std::make_unique<FakeOpener>(true), port);
    EXPECT_EQ(Outcome(line), "timeout");
    EXPECT_LE(port.Now() - kStart, milliseconds(kTimeoutMs) + milliseconds(1));
}

// A probe on a port that never answers gives up once a prompt slave would
// have answered: its frames' time on the wire and the grace (80 ms), not the
// line's whole timeout.
TEST(ProbeTimeout, AProbeWaitsForItsFramesAndAPromptSlaveNotTheWholeTimeout) {
    using Kind = ModbusRequest::Kind;
    const ModbusRequest first{Kind::ReadHolding, 0, 4, {}, 1, true};
    const ModbusRequest second{Kind::ReadHolding, 4, 44, {}, 1, true};
    const ModbusRequest plain{Kind::ReadHolding, 0, 4, {}, 1, false};
    const struct {
        const char* what;
        bool gateway;  // modbus-tcp:// rather than RTU frames
        int baud;
        int timeoutMs;
        const ModbusRequest& request;
        int waitedMs;  // until it gave up
    } kCases[] = {
        // 8 + 13 characters and two silences of 3.5 at 9600 baud: 29.2 ms.
        {"read 0 count 4 at 9600", false, 9600, 1000, first, 30 + 80},
        {"not a probe", false, 9600, 1000, plain, 1000},
        // 8 + 93 characters: 112.5 ms.
        {"read 4 count 44 at 9600", false, 9600, 1000, second, 113 + 80},
        // 1.8 ms of characters and two silences of 1.75 ms.
        {"read 0 count 4 at 115200", false, 115200, 1000, first, 6 + 80},
        {"a line's timeout shorter still", false, 9600, 50, first, 50},
        {"through a gateway", true, 9600, 1000, first, 30 + 80},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        BabblingPort port(kCharacter, Forever(), Forever());  // never a byte
        FakeClock clock;
        const drvhost::LineSettings settings{"fake", c.baud, 'N', c.timeoutMs};
        std::unique_ptr<drvhost::RtuLine> line;
        if (c.gateway) {
            line = std::make_unique<drvhost::MbapLine>(settings, clock,
                                                       std::make_unique<FakeOpener>(true), port);
        } else {
            line = std::make_unique<drvhost::RtuLine>(settings, clock,
                                                      std::make_unique<FakeOpener>(false), port);
        }
        std::vector<unsigned char> reply;
        std::string error;
        EXPECT_FALSE(line->Exchange(c.request, reply, error));
        EXPECT_EQ(error, "timeout");
        EXPECT_FALSE(port.Written().empty());
        EXPECT_EQ(port.Now() - kStart, milliseconds(c.waitedMs));
    }
}

// A slave that answers late: each request it hears is answered `delay`
// after it was written, unless it is mute.
class LateSlavePort : public drvhost::PortIo {
public:
    explicit LateSlavePort(Duration delay) : delay_(delay) {}
    bool mute = false;

    TimePoint Now() override { return now_; }
    int Wait(int, short events, TimePoint until) override {
        if (events == POLLOUT) return 1;
        if (!reply_.empty() && due_ <= until) {
            now_ = std::max(now_, due_);
            return 1;
        }
        now_ = std::max(now_, until);
        return 0;
    }
    ssize_t Read(int, unsigned char* buffer, std::size_t size) override {
        if (reply_.empty() || now_ < due_ || size < reply_.size()) {
            errno = EAGAIN;
            return -1;
        }
        std::copy(reply_.begin(), reply_.end(), buffer);
        const auto got = static_cast<ssize_t>(reply_.size());
        reply_.clear();
        return got;
    }
    ssize_t Write(int, const unsigned char*, std::size_t size, bool) override {
        if (!mute) {
            reply_ = {1, 3, 8, 0, 0, 0, 0, 0, 0, 0, 0};  // read 0 count 4 of slave 1
            FakeLine::Seal(reply_);
            due_ = now_ + delay_;
        }
        return static_cast<ssize_t>(size);
    }

private:
    TimePoint now_ = kStart;
    Duration delay_;
    TimePoint due_{};
    std::vector<unsigned char> reply_;
};

// A line whose slave took 150 ms to answer gives its probes twice what that
// answer took beyond its frames' 29.2 ms on the wire, so that the slave, once
// back, is heard by its probe: 30 ms and 242 ms.
TEST(ProbeTimeout, ASlowSlaveGivesTheLinesProbesLonger) {
    LateSlavePort port(milliseconds(150));
    FakeClock clock;
    drvhost::RtuLine line(Settings(), clock, std::make_unique<FakeOpener>(false), port);
    ModbusRequest request{ModbusRequest::Kind::ReadHolding, 0, 4, {}};
    std::vector<unsigned char> reply;
    std::string error;
    ASSERT_TRUE(line.Exchange(request, reply, error)) << error;

    port.mute = true;
    request.probe = true;
    const TimePoint began = port.Now();
    EXPECT_FALSE(line.Exchange(request, reply, error));
    EXPECT_EQ(error, "timeout");
    EXPECT_EQ(port.Now() - began, milliseconds(30 + 242));
}

}  // namespace
}  // namespace never_quiet
}  // namespace e2e
