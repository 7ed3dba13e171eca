#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>

namespace drvhost {

// What an exchange does with its port and with time: waits for the
// descriptor, reads and writes it, and takes the time its deadlines and
// silences are measured on. The line uses the system's; a test gives one
// whose bytes arrive when it says and whose time moves only when it says.
class PortIo {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~PortIo() = default;
    virtual TimePoint Now() = 0;
    // Until `fd` is ready for `events` (POLLIN or POLLOUT) or `until` has
    // passed: above 0 when ready, 0 when not, below 0 on an error (errno).
    virtual int Wait(int fd, short events, TimePoint until) = 0;
    // As read(2) and write(2); a networked write raises no SIGPIPE.
    virtual ssize_t Read(int fd, unsigned char* buffer, std::size_t size) = 0;
    virtual ssize_t Write(int fd, const unsigned char* bytes, std::size_t size, bool networked) = 0;
};

// The real descriptor, polled, on the steady clock.
class SystemPortIo : public PortIo {
public:
    TimePoint Now() override;
    int Wait(int fd, short events, TimePoint until) override;
    ssize_t Read(int fd, unsigned char* buffer, std::size_t size) override;
    ssize_t Write(int fd, const unsigned char* bytes, std::size_t size, bool networked) override;
};

}  // namespace drvhost
