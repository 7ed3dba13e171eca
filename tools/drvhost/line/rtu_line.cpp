#include "tools/drvhost/line/rtu_line.h"

#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "host/modbus_frame.h"
#include "tools/common/command_line.h"
#include "tools/drvhost/config/line_timing.h"
#include "tools/drvhost/line/port_holder.h"

namespace drvhost {
namespace {

// How often a wait looks at the stop flag: a signal may land on any thread,
// so a wait is not sure to be interrupted.
constexpr auto kStopStep = std::chrono::milliseconds(50);

// The length of a reply frame as far as its first bytes tell, or 0 while
// they do not tell yet: what a reply to each function carries after the
// function code, then the CRC.
std::size_t FrameLength(const std::vector<unsigned char>& frame) {
    if (frame.size() < 2) return 0;
    const unsigned char function = frame[1];
    if ((function & 0x80) != 0) return 5;
    switch (function) {
        case 1:
        case 2:
        case 3:
        case 4:
            return frame.size() < 3 ? 0 : 5 + std::size_t{frame[2]};
        case 5:
        case 6:
        case 15:
        case 16:
            return 8;
        default:
            return 4;
    }
}

Clock::TimePoint::duration Seconds(double seconds) {
    return std::chrono::duration_cast<Clock::TimePoint::duration>(
        std::chrono::duration<double>(seconds));
}

}  // namespace

RtuLine::RtuLine(const LineSettings& settings) : RtuLine(settings, ownClock_, nullptr) {}

RtuLine::RtuLine(const LineSettings& settings, Clock& clock, const std::atomic<bool>* stop)
    : clock_(clock),
      stop_(stop),
      settings_(settings),
      reopenDelay_(settings.reopenFirstSeconds),
      characterSeconds_(CharacterSeconds(settings.baud, settings.parity, settings.stopBits)),
      silence_(settings.silenceSeconds >= 0
                   ? settings.silenceSeconds
                   : DefaultFrameSilence(settings.baud, settings.parity, settings.stopBits)) {
    ctx_ =
        modbus_new_rtu(settings.port.c_str(), settings.baud, settings.parity, 8, settings.stopBits);
    if (ctx_ == nullptr) {
        throw tools::UsageError("cannot open serial port " + settings.port + ": " +
                                modbus_strerror(errno));
    }
    std::string reason;
    if (Connect(reason)) return;
    // A port that does not exist yet (a USB adapter not plugged in) is waited
    // for as one that went away; any other failure is bad input.
    if (!PortMissing()) {
        modbus_free(ctx_);
        throw tools::UsageError("cannot open serial port " + settings.port + ": " + reason);
    }
    broken_ = true;
}

bool RtuLine::PortMissing() const {
    struct stat info {};
    return stat(settings_.port.c_str(), &info) != 0 && errno == ENOENT;
}

RtuLine::~RtuLine() {
    Release();
    modbus_free(ctx_);
}

void RtuLine::Release() {
    // The exclusive mode belongs to the port, not to this descriptor: undo it
    // so that the next program may open the port.
    if (fd_ >= 0) ioctl(fd_, TIOCNXCL);
    modbus_close(ctx_);
    fd_ = -1;
}

bool RtuLine::Connect(std::string& reason) {
    if (modbus_connect(ctx_) != 0) {
        const int failure = errno;
        // EBUSY: the port is open exclusively, by another process or by this
        // run on another line.
        const std::string inUse = failure == EBUSY ? PortInUse(settings_.port) : std::string();
        reason = inUse.empty() ? modbus_strerror(failure) : inUse;
        return false;
    }
    fd_ = modbus_get_socket(ctx_);
    // The lock before the exclusive mode: the mode belongs to the port, so
    // set on a port that another process holds it would shut that process
    // out of its own port when it next opens it.
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int failure = errno;
        const std::string inUse = PortInUse(settings_.port);
        modbus_close(ctx_);
        fd_ = -1;
        if (failure != EWOULDBLOCK) {
            reason = std::string("cannot lock it: ") + std::strerror(failure);
        } else {
            reason = inUse.empty() ? "in use by another process" : inUse;
        }
        return false;
    }
    // No one else may open the port while it is ours; a process allowed to
    // override that is still kept out by the lock.
    ioctl(fd_, TIOCEXCL);
    return true;
}

bool RtuLine::Reopen(std::string& error) {
    const auto now = clock_.Now();
    if (now < nextReopen_) {
        // Backing off: the last attempt's reason stands.
        error = reopenError_;
        return false;
    }
    Release();
    std::string reason;
    if (!Connect(reason)) {
        error = "cannot reopen serial port " + settings_.port + ": " + reason;
        reopenError_ = error;
        nextReopen_ = now + Seconds(reopenDelay_);
        reopenDelay_ = std::min(reopenDelay_ * 2, settings_.reopenLimitSeconds);
        return false;
    }
    broken_ = false;
    reopenDelay_ = settings_.reopenFirstSeconds;
    nextReopen_ = {};
    return true;
}

int RtuLine::Await(short events, Clock::TimePoint deadline) {
    while (true) {
        if (stop_ != nullptr && stop_->load()) return -1;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return 0;
        const auto wait = std::min<std::chrono::steady_clock::duration>(deadline - now, kStopStep);
        pollfd ready{fd_, events, 0};
        const int polled =
            poll(&ready, 1,
                 static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
        if (polled > 0) return 1;
        if (polled < 0 && errno != EINTR) return 1;  // the read or write names the fault
    }
}

bool RtuLine::Send(Clock::TimePoint deadline, std::string& error) {
    std::size_t sent = 0;
    while (sent < frame_.size()) {
        const int ready = Await(POLLOUT, deadline);
        if (ready <= 0) {
            error = ready < 0 ? "stopped" : "timeout";
            return false;
        }
        const ssize_t written = write(fd_, frame_.data() + sent, frame_.size() - sent);
        if (written < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            broken_ = true;
            error = std::string("send failed: ") + std::strerror(errno);
            return false;
        }
        sent += static_cast<std::size_t>(written);
    }
    return true;
}

bool RtuLine::Receive(Clock::TimePoint deadline, std::vector<unsigned char>& reply,
                      std::string& error) {
    unsigned char buffer[MODBUS_RTU_MAX_ADU_LENGTH];
    reply.swap(carry_);
    carry_.clear();
    while (true) {
        const std::size_t length = FrameLength(reply);
        if (length != 0 && reply.size() >= length) {
            // What came after the frame is the start of the next one, when a
            // frame that answered another exchange came first.
            carry_.assign(reply.begin() + static_cast<std::ptrdiff_t>(length), reply.end());
            reply.resize(length);
            return true;
        }
        const int ready = Await(POLLIN, deadline);
        if (ready <= 0) {
            error = ready < 0 ? "stopped" : "timeout";
            return false;
        }
        // Whatever has come while the length is unknown; then the rest.
        const std::size_t wanted = length != 0 ? length - reply.size() : sizeof buffer;
        const ssize_t got = read(fd_, buffer, std::min(wanted, sizeof buffer));
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (got <= 0) {
            broken_ = true;
            error = std::string("receive failed: ") +
                    (got < 0 ? std::strerror(errno) : "the port was closed");
            return false;
        }
        lastByte_ = std::chrono::steady_clock::now();
        reply.insert(reply.end(), buffer, buffer + got);
    }
}

std::size_t RtuLine::DiscardPending() {
    std::size_t discarded = 0;
    unsigned char buffer[MODBUS_RTU_MAX_ADU_LENGTH];
    pollfd ready{fd_, POLLIN, 0};
    while (poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0) {
        const ssize_t got = read(fd_, buffer, sizeof buffer);
        if (got <= 0) break;
        discarded += static_cast<std::size_t>(got);
    }
    return discarded;
}

void RtuLine::AwaitSilence() {
    const auto silence = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(silence_));
    while (true) {
        if (DiscardPending() > 0) lastByte_ = std::chrono::steady_clock::now();
        const auto quietAt = lastByte_ + silence;
        const auto now = std::chrono::steady_clock::now();
        if (now >= quietAt || (stop_ != nullptr && stop_->load())) return;
        std::this_thread::sleep_until(std::min(quietAt, now + kStopStep));
    }
}

bool RtuLine::Exchange(const ModbusRequest& request, std::vector<unsigned char>& reply,
                       std::string& error) {
    reply.clear();
    carry_.clear();
    if (broken_ && !Reopen(error)) return false;
    frame_.assign(1, request.slave);
    const auto pdu = request.Pdu();
    frame_.insert(frame_.end(), pdu.begin(), pdu.end());
    const std::uint16_t crc = host::ModbusCrc(frame_.data(), frame_.size());
    frame_.push_back(static_cast<unsigned char>(crc & 0xFF));
    frame_.push_back(static_cast<unsigned char>(crc >> 8));
    // Whatever a late reply, another slave or noise left on the line must
    // not pass for this one's answer, and the silence counts from it.
    AwaitSilence();
    // The timeout bounds the whole exchange: a slave that trickles its reply
    // byte by byte cannot hold the line longer.
    const auto sent = std::chrono::steady_clock::now();
    const auto deadline = sent + std::chrono::milliseconds(settings_.timeoutMs);
    if (!Send(deadline, error)) return false;
    // The write returns once the frame is with the driver; its last byte
    // leaves a UART only after the frame's character times.
    const auto onWire = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(characterSeconds_ * static_cast<double>(frame_.size())));
    lastByte_ = std::max(std::chrono::steady_clock::now(), sent + onWire);
    ++wire_.exchanges;
    wire_.busySeconds += silence_ + characterSeconds_ * static_cast<double>(frame_.size());
    while (true) {
        if (!Receive(deadline, reply, error)) return false;
        // The reply and the silence its slave kept before it.
        wire_.busySeconds += silence_ + characterSeconds_ * static_cast<double>(reply.size());
        if (!BelongsElsewhere(request, reply)) break;
        ++wire_.dropped;
        reply.clear();
    }
    return true;
}

}  // namespace drvhost
