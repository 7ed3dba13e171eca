/*
 * Makes the TCP connection a line runs over and owns its descriptor until it is closed or
 * replaced. Open drops the old connection, resolves the host afresh and hands each address to
 * Connect until one succeeds. Connect waits in short polls, so that both the timeout and the stop
 * flag can end it, and sets the socket options only once connected.
 */
#include "tools/drvhost/line/server_opener.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

namespace drvhost {
namespace {

// How often a connect looks at the stop flag.
constexpr int kStopStepMs = 50;

void SetOption(int fd, int level, int name, int value) {
    setsockopt(fd, level, name, &value, sizeof value);
}

}  // namespace

// Does not throw on a port text that names no server: the fault is kept, and Open fails with it.
ServerOpener::ServerOpener(const LineSettings& settings, const std::atomic<bool>* stop)
    : port_(settings.port), timeoutMs_(settings.timeoutMs), stop_(stop) {
    if (const auto server = ParseNetworkPort(settings.port, fault_)) server_ = *server;
}

ServerOpener::~ServerOpener() {
    Shut();
}

void ServerOpener::Close() {
    Shut();
}

void ServerOpener::Shut() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

int ServerOpener::Connect(const addrinfo& address, std::string& reason) const {
    const int fd = socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          address.ai_protocol);
    if (fd < 0) {
        reason = std::strerror(errno);
        return -1;
    }
    int failure = 0;
    if (connect(fd, address.ai_addr, address.ai_addrlen) != 0) failure = errno;
    if (failure == EINPROGRESS) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
        // Assumed until something else happens, so a loop that runs out of time needs no flag of
        // its own.
        failure = ETIMEDOUT;
        while (std::chrono::steady_clock::now() < deadline) {
            if (stop_ != nullptr && stop_->load()) {
                failure = ECANCELED;
                break;
            }
            // Rounded up, since 0.4 ms cut down to 0 would make poll return at once and the loop
            // spin.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{fd, POLLOUT, 0};
            const int polled =
                poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), kStopStepMs)));
            if (polled > 0) {
                // Writable means only that the attempt is over; SO_ERROR says how it ended, 0 for
                // connected.
                socklen_t length = sizeof failure;
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) != 0) failure = errno;
                break;
            }
        }
    }
    if (failure != 0) {
        reason = failure == ETIMEDOUT ? "no connection within " + std::to_string(timeoutMs_) + " ms"
                                      : std::strerror(failure);
        close(fd);
        return -1;
    }
    SetOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    SetOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    SetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, Keepalive::kIdleSeconds);
    SetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, Keepalive::kIntervalSeconds);
    SetOption(fd, IPPROTO_TCP, TCP_KEEPCNT, Keepalive::kProbes);
    // A request the peer never acknowledges fails the connection as soon as
    // keepalive would.
    SetOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT,
              1000 * (Keepalive::kIdleSeconds + Keepalive::kIntervalSeconds * Keepalive::kProbes));
    // Still non-blocking: a read or write on it may give EAGAIN, and the caller must then wait
    // again.
    return fd;
}

int ServerOpener::Open(std::string& reason) {
    Close();
    if (!fault_.empty()) {
        reason = fault_;
        return -1;
    }
    std::string fault;
    const ResolvedAddresses found = ResolveServer(server_, fault);
    if (!found) {
        reason = "name " + server_.host + " does not resolve: " + fault;
        return -1;
    }
    // Each address gets the full timeout, so three silent ones at 1000 ms take about 3 seconds.
    // When all fail, the reason left is that of the last.
    for (const addrinfo* address = found.get(); address != nullptr; address = address->ai_next) {
        fd_ = Connect(*address, reason);
        if (fd_ >= 0) return fd_;
    }
    return -1;
}

}  // namespace drvhost
