/*
 * Carries out the port's waits, reads and writes as plain system calls, timed on the steady clock.
 */
#include "tools/drvhost/line/port_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace drvhost {

PortIo::TimePoint SystemPortIo::Now() {
    return std::chrono::steady_clock::now();
}

int SystemPortIo::Wait(int fd, short events, TimePoint until) {
    const auto left = until - Now();
    // Rounded up, since 0.4 ms cut to 0 would make callers spin until the deadline. Once it has
    // passed, poll still looks once without waiting.
    const auto milliseconds =
        left.count() <= 0 ? 0 : std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd ready{fd, events, 0};
    return poll(&ready, 1, static_cast<int>(milliseconds));
}

ssize_t SystemPortIo::Read(int fd, unsigned char* buffer, std::size_t size) {
    return read(fd, buffer, size);
}

// send works on sockets only, so `networked` must be false for a serial descriptor.
ssize_t SystemPortIo::Write(int fd, const unsigned char* bytes, std::size_t size, bool networked) {
    // A connection the peer has closed fails the write, without a signal.
    return networked ? send(fd, bytes, size, MSG_NOSIGNAL) : write(fd, bytes, size);
}

void SystemPortIo::SleepUntil(TimePoint when) {
    std::this_thread::sleep_until(when);
}

}  // namespace drvhost
