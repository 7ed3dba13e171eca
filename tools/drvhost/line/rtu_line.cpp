#include "tools/drvhost/line/rtu_line.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "tools/common/command_line.h"
#include "tools/drvhost/config/line_timing.h"

namespace drvhost {
namespace {

// How often a wait looks at the stop flag: a signal may land on any thread,
// so a wait is not sure to be interrupted.
constexpr auto kStopStep = std::chrono::milliseconds(50);
constexpr std::size_t kLongestFrame = 260;  // an RTU or a Modbus TCP frame

Clock::TimePoint::duration Seconds(double seconds) {
    return std::chrono::duration_cast<Clock::TimePoint::duration>(
        std::chrono::duration<double>(seconds));
}

}  // namespace

RtuLine::RtuLine(const LineSettings& settings) : RtuLine(settings, ownClock_, nullptr) {}

RtuLine::RtuLine(const LineSettings& settings, Clock& clock, const std::atomic<bool>* stop)
    : RtuLine(settings, clock, stop, MakePortOpener(settings, stop), systemIo_) {}

RtuLine::RtuLine(const LineSettings& settings, Clock& clock, std::unique_ptr<PortOpener> opener,
                 PortIo& io, const std::atomic<bool>* stop)
    : RtuLine(settings, clock, stop, std::move(opener), io) {}

RtuLine::RtuLine(const LineSettings& settings, Clock& clock, const std::atomic<bool>* stop,
                 std::unique_ptr<PortOpener> opener, PortIo& io)
    : clock_(clock),
      io_(io),
      stop_(stop),
      settings_(settings),
      opener_(std::move(opener)),
      reopenDelay_(settings.reopenFirstSeconds),
      characterSeconds_(CharacterSeconds(settings.baud, settings.parity, settings.stopBits)),
      silence_(settings.silenceSeconds >= 0
                   ? settings.silenceSeconds
                   : DefaultFrameSilence(settings.baud, settings.parity, settings.stopBits)) {
    std::string reason;
    fd_ = opener_->Open(reason);
    everOpen_ = fd_ >= 0;
    if (everOpen_) return;
    // A port that does not exist yet (a USB adapter not plugged in, a server
    // not up) is waited for as one that went away; any other failure is bad
    // input.
    if (!opener_->Absent()) {
        throw tools::UsageError("cannot open " + opener_->Name() + ": " + reason);
    }
    broken_ = true;
    portFault_ = reason;
}

RtuLine::~RtuLine() {
    Release();
}

void RtuLine::Release() {
    opener_->Close();
    fd_ = -1;
}

bool RtuLine::Reopen(std::string& error) {
    const auto now = clock_.Now();
    if (now < nextReopen_) {
        // Backing off: the last attempt's reason stands.
        error = portFault_;
        return false;
    }
    Release();
    std::string reason;
    fd_ = opener_->Open(reason);
    if (fd_ < 0) {
        const std::string again = everOpen_              ? opener_->Again()
                                  : opener_->Networked() ? "connect to"
                                                         : "open";
        error = "cannot " + again + " " + opener_->Name() + ": " + reason;
        portFault_ = error;
        nextReopen_ = now + Seconds(reopenDelay_);
        reopenDelay_ = std::min(reopenDelay_ * 2, settings_.reopenLimitSeconds);
        return false;
    }
    broken_ = false;
    everOpen_ = true;
    portFault_.clear();
    connectedNow_ = true;
    heard_ = false;
    reopenDelay_ = settings_.reopenFirstSeconds;
    nextReopen_ = {};
    return true;
}

void RtuLine::PortFailed(const char* what, int failure, std::string& error) {
    const char* closed =
        opener_->Networked() ? "the server closed the connection" : "the port was closed";
    error = std::string(what) + " failed: " + (failure != 0 ? std::strerror(failure) : closed);
    // A server that takes the connection and drops it at once, before a
    // byte came from it, is told apart from one that dropped it later.
    if (opener_->Networked() && connectedNow_ && !heard_) error += " right after connecting";
    broken_ = true;
    portFault_ = error;
}

int RtuLine::Await(short events, Clock::TimePoint deadline) {
    while (true) {
        if (Stopping()) return -1;
        const auto now = io_.Now();
        if (now >= deadline) return 0;
        const auto wait = std::min<PortIo::TimePoint::duration>(deadline - now, kStopStep);
        const int polled = io_.Wait(fd_, events, now + wait);
        if (polled > 0) return 1;
        if (polled < 0 && errno != EINTR) return 1;  // the read or write names the fault
    }
}

bool RtuLine::Send(const std::vector<unsigned char>& frame, Clock::TimePoint deadline,
                   std::string& error) {
    std::size_t sent = 0;
    while (sent < frame.size()) {
        const int ready = Await(POLLOUT, deadline);
        if (ready <= 0) {
            error = ready < 0 ? "stopped" : "timeout";
            return false;
        }
        const ssize_t written =
            io_.Write(fd_, frame.data() + sent, frame.size() - sent, opener_->Networked());
        if (written < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            PortFailed("send", errno, error);
            return false;
        }
        sent += static_cast<std::size_t>(written);
    }
    return true;
}

bool RtuLine::Receive(Clock::TimePoint deadline, ReplyAssembler& frames,
                      std::vector<unsigned char>& reply, std::string& error) {
    unsigned char buffer[kLongestFrame];
    while (!frames.Next(reply)) {
        const int ready = Await(POLLIN, deadline);
        if (ready <= 0) {
            error = ready < 0 ? "stopped" : "timeout";
            return false;
        }
        // Whatever has come while the length is unknown; then the rest.
        const ssize_t got = io_.Read(fd_, buffer, frames.Wanted(sizeof buffer));
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (got <= 0) {
            PortFailed("receive", got < 0 ? errno : 0, error);
            return false;
        }
        heard_ = true;
        lastByte_ = std::max(lastByte_, io_.Now());
        frames.Feed(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

bool RtuLine::DiscardPending(Clock::TimePoint deadline, std::size_t& discarded,
                             std::string& error) {
    unsigned char buffer[kLongestFrame];
    // A flood without a gap keeps the port readable: each read looks at the
    // stop and the deadline.
    while (!Stopping()) {
        const int ready = io_.Wait(fd_, POLLIN, io_.Now());
        if (ready == 0 || (ready < 0 && errno == EINTR)) return true;
        const ssize_t got = io_.Read(fd_, buffer, sizeof buffer);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        if (got <= 0) {
            PortFailed("receive", got < 0 ? errno : 0, error);
            return false;
        }
        heard_ = true;
        discarded += static_cast<std::size_t>(got);
        if (io_.Now() >= deadline) break;
    }
    return true;
}

bool RtuLine::AwaitSilence(Clock::TimePoint deadline, std::string& error) {
    const auto silence = Seconds(silence_);
    while (true) {
        std::size_t discarded = 0;
        if (!DiscardPending(deadline, discarded, error)) return false;
        const auto now = io_.Now();
        // The end of this line's own last frame may still lie ahead.
        if (discarded > 0) lastByte_ = std::max(lastByte_, now);
        if (Stopping()) {
            error = "stopped";
            return false;
        }
        const auto quietAt = lastByte_ + silence;
        if (now >= quietAt) {
            neverQuiet_ = false;
            return true;
        }
        if (now >= deadline) {
            neverQuiet_ = true;
            ++wire_.neverQuiet;
            error = kNeverQuiet;
            return false;
        }
        // Woken by the next byte, so that the silence counts from when it
        // came, not from when it was looked for.
        io_.Wait(fd_, POLLIN, std::min({quietAt, now + kStopStep, deadline}));
    }
}

void RtuLine::CountFrame(std::size_t bytes) {
    wire_.busySeconds += silence_ + characterSeconds_ * static_cast<double>(bytes);
}

double RtuLine::FramesSeconds(const ModbusRequest& request) const {
    // The request, its reply (a read's or a write's echo) and the silence before each.
    constexpr std::size_t kFraming = 3;  // slave address and CRC
    const std::size_t replyBytes =
        request.kind == ModbusRequest::Kind::ReadHolding
            ? kFraming + 2 + 2 * static_cast<std::size_t>(std::max(request.count, 0))
            : kFraming + 5;
    return 2 * silence_ +
           characterSeconds_ * static_cast<double>(request.Pdu().size() + kFraming + replyBytes);
}

std::chrono::milliseconds RtuLine::Timeout(const ModbusRequest& request) const {
    const std::chrono::milliseconds timeout(settings_.timeoutMs);
    if (!request.probe) return timeout;
    // A line whose slaves (or whose server's network) take longer gives
    // its probes twice what they took, so that a slow slave is heard too.
    const auto grace = std::max<std::chrono::milliseconds>(
        kProbeGrace, std::chrono::ceil<std::chrono::milliseconds>(
                         std::chrono::duration<double>(2 * turnaround_)));
    const auto wire = std::chrono::ceil<std::chrono::milliseconds>(
        std::chrono::duration<double>(FramesSeconds(request)));
    return std::min(timeout, wire + grace);
}

Clock::TimePoint RtuLine::ExchangeDeadline(const ModbusRequest& request) const {
    return io_.Now() + Timeout(request);
}

void RtuLine::Watch(std::uint8_t slave, bool timedOut) {
    if (!opener_->Networked() || broken_) return;
    if (!timedOut) {
        timeouts_ = 0;
        silentSlaves_.clear();
        return;
    }
    ++timeouts_;
    silentSlaves_.insert(slave);
    if (timeouts_ < kHalfOpenTimeouts || silentSlaves_.size() < 2) return;
    // Opened anew before the next request, without waiting.
    Release();
    broken_ = true;
    portFault_ = "no reply to " + std::to_string(kHalfOpenTimeouts) +
                 " requests in a row, to more than one slave: taken for half-open";
    timeouts_ = 0;
    silentSlaves_.clear();
}

bool RtuLine::Exchange(const ModbusRequest& request, std::vector<unsigned char>& reply,
                       std::string& error) {
    reply.clear();
    connectedNow_ = false;
    if (broken_ && !Reopen(error)) return false;
    const auto began = io_.Now();
    const double busyBefore = wire_.busySeconds;
    const bool answered = Transfer(request, reply, error);
    // A far end that does not pace its frames to the line's speed (a
    // simulator on a pseudo-terminal) is done sooner than the wire could
    // carry them: the exchange kept the wire busy for the time it took.
    const double taken = std::chrono::duration<double>(io_.Now() - began).count();
    wire_.busySeconds = busyBefore + std::min(wire_.busySeconds - busyBefore, std::max(0.0, taken));
    Watch(request.slave, !answered && error == "timeout");
    // The slowest answer of late beyond its frames' time on the wire: an
    // answer slower than the last sets it, each faster one wears it down.
    if (answered) {
        turnaround_ = std::max(taken - FramesSeconds(request), turnaround_ * kTurnaroundKept);
    }
    return answered;
}

bool RtuLine::Transfer(const ModbusRequest& request, std::vector<unsigned char>& reply,
                       std::string& error) {
    std::vector<unsigned char> frame(1, request.slave);
    const auto pdu = request.Pdu();
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    SealRtu(frame);
    // The timeout bounds the whole exchange, the wait for silence included:
    // neither a line that never goes quiet nor a slave that trickles its
    // reply byte by byte can hold the line longer. It runs from the end of
    // this line's own last frame on the wire, which is no noise.
    const auto deadline = std::max(ExchangeDeadline(request), lastByte_ + Timeout(request));
    // Whatever a late reply, another slave or noise left on the line must
    // not pass for this one's answer, and the silence counts from it.
    replies_.Clear();
    if (!AwaitSilence(deadline, error)) return false;
    const auto sent = io_.Now();
    if (!Send(frame, deadline, error)) return false;
    // The write returns once the frame is with the driver; its last byte
    // leaves a UART only after the frame's character times.
    const auto onWire = Seconds(characterSeconds_ * static_cast<double>(frame.size()));
    lastByte_ = std::max(io_.Now(), sent + onWire);
    ++wire_.exchanges;
    CountFrame(frame.size());
    while (true) {
        if (!Receive(deadline, replies_, reply, error)) return false;
        // The reply and the silence its slave kept before it.
        CountFrame(reply.size());
        if (!BelongsElsewhere(request, reply)) break;
        ++wire_.dropped;
        reply.clear();
    }
    return true;
}

}  // namespace drvhost
