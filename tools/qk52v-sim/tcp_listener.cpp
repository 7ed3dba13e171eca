/*
 * Opens a listening TCP socket from a text address and hands out its clients as plain descriptors.
 * The constructor parses and resolves the text and binds the first address that works, so a
 * constructed object holds a listening fd_, which Accept and Pending poll and the destructor
 * closes. Accepted descriptors are the caller's to close; PeerGone checks one without consuming
 * its data.
 */
#include "tools/qk52v-sim/tcp_listener.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "tools/common/command_line.h"

namespace qk52v_sim {
namespace {

// "ADDRESS:PORT" of a bound socket, an IPv6 address in brackets.
std::string BoundAddress(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, service,
                    sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return {};
    }
    const std::string name(host);
    return (name.find(':') != std::string::npos ? "[" + name + "]" : name) + ":" + service;
}

}  // namespace

TcpListener::TcpListener(const std::string& where) {
    // Splits at the last colon, as IPv6 hosts contain colons: "[::1]:502" gives "[::1]" and "502".
    const std::size_t colon = where.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        throw tools::UsageError("--listen: \"" + where + "\" is not ADDRESS:PORT");
    }
    std::string host = where.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    long long number = 0;
    if (!tools::ParseInteger(where.substr(colon + 1), 0, 65535, number)) {
        throw tools::UsageError("--listen: \"" + where.substr(colon + 1) +
                                "\" is not a port number from 0 to 65535");
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int failure = getaddrinfo(host.c_str(), std::to_string(number).c_str(), &hints, &found);
    if (failure != 0) {
        throw tools::UsageError("--listen: " + host + ": " + gai_strerror(failure));
    }
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, freeaddrinfo);
    std::string reason;
    for (const addrinfo* entry = found; entry != nullptr && fd_ < 0; entry = entry->ai_next) {
        const int fd = socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        const int on = 1;
        // Lets a restarted simulator bind its port while old connections linger in TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, entry->ai_addr, entry->ai_addrlen) == 0 && listen(fd, 4) == 0) {
            fd_ = fd;
        } else {
            // Taken before close(), which may overwrite errno.
            reason = std::strerror(errno);
            close(fd);
        }
    }
    if (fd_ < 0) throw tools::UsageError("cannot listen on " + where + ": " + reason);
    // Asked of the bound socket, because port 0 becomes a real number only there.
    address_ = BoundAddress(fd_);
}

TcpListener::~TcpListener() {
    if (fd_ >= 0) close(fd_);
}

int TcpListener::Accept(std::chrono::milliseconds wait) {
    pollfd ready{fd_, POLLIN, 0};
    // A timeout and a poll error, such as an interrupting signal, both return -1.
    if (poll(&ready, 1, static_cast<int>(wait.count())) != 1) return -1;
    const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return -1;
    // A reply is one small write: out at once.
    const int on = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return client;
}

bool TcpListener::Pending() const {
    // A zero timeout returns at once, and the client stays queued for Accept.
    pollfd ready{fd_, POLLIN, 0};
    return poll(&ready, 1, 0) == 1;
}

bool PeerGone(int fd) {
    unsigned char byte = 0;
    // Peeking leaves the byte for the real reader. Zero means an orderly close, but unread data
    // gives 1, so a close behind it shows only once that data is read.
    const ssize_t got = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

}  // namespace qk52v_sim
