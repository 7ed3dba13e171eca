#include "tools/drvhost/line/port_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

namespace drvhost {

PortIo::TimePoint SystemPortIo::Now() {
    return std::chrono::steady_clock::now();
}

int SystemPortIo::Wait(int fd, short events, TimePoint until) {
    // To the microsecond: the wait for a silence of 3.65 ms, rounded up to
    // whole milliseconds, would cost each request a quarter of a
    // millisecond of wire time.
    const auto left = std::max(until - Now(), TimePoint::duration::zero());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec timeout{
        static_cast<std::time_t>(seconds.count()),
        static_cast<long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
    pollfd ready{fd, events, 0};
    return ppoll(&ready, 1, &timeout, nullptr);
}

ssize_t SystemPortIo::Read(int fd, unsigned char* buffer, std::size_t size) {
    return read(fd, buffer, size);
}

// send works on sockets only, so `networked` must be false for a serial descriptor.
ssize_t SystemPortIo::Write(int fd, const unsigned char* bytes, std::size_t size, bool networked) {
    // A connection the peer has closed fails the write, without a signal.
    return networked ? send(fd, bytes, size, MSG_NOSIGNAL) : write(fd, bytes, size);
}

}  // namespace drvhost
