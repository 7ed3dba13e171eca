/*
 * Speaks just enough HTTP over a blocking socket for tests to see what a server does with raw
 * bytes. A connection is opened in the constructor, written with Send and read with Read, which
 * leaves the bytes past one complete reply in pending_ for the next call. HttpGet wraps these
 * steps for a single request, and ServingPort finds the port to connect to in the host's log text.
 */
#include "tests/e2e/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace e2e {
namespace {

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

RawConnection::RawConnection(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(port);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    }
}

RawConnection::~RawConnection() {
    if (fd_ >= 0) close(fd_);
}

bool RawConnection::Send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, so the loop goes on from `sent`. MSG_NOSIGNAL
        // turns a write to a closed peer into a false return instead of a SIGPIPE that would end
        // the test program.
        const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// The deadline covers the whole reply, not each recv. On timeout or close, what has arrived is
// returned: status 0 if the head never ended, else the parsed head with a body that may be
// partial.
HttpAnswer RawConnection::Read(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    HttpAnswer answer;
    bool closed = false;
    std::size_t headEnd = std::string::npos;
    long long length = -1;
    while (true) {
        if (headEnd == std::string::npos) {
            headEnd = pending_.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                answer.head = pending_.substr(0, headEnd);
                if (answer.head.rfind("HTTP/1.", 0) == 0 && answer.head.size() > 12) {
                    // In "HTTP/1.1 200 OK" the code starts at index 9, after eight characters and
                    // a space.
                    answer.status = std::atoi(answer.head.c_str() + 9);
                }
                std::string lower = answer.head;
                for (char& c : lower) c = static_cast<char>(std::tolower(c));
                const auto at = lower.find("\r\ncontent-length:");
                // 17 is the length of the searched text, its CRLF included; atoll skips the space
                // before the number.
                if (at != std::string::npos) length = std::atoll(lower.c_str() + at + 17);
            }
        }
        if (headEnd != std::string::npos && length >= 0 &&
            pending_.size() >= headEnd + 4 + static_cast<std::size_t>(length)) {
            answer.body = pending_.substr(headEnd + 4, static_cast<std::size_t>(length));
            pending_.erase(0, headEnd + 4 + static_cast<std::size_t>(length));
            return answer;
        }
        if (closed) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fd_, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[8192];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            closed = true;
        } else {
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    if (headEnd != std::string::npos) answer.body = pending_.substr(headEnd + 4);
    pending_.clear();
    return answer;
}

bool RawConnection::ClosedWithin(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fd_, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        // Reply bytes that come before the close are dropped. A reset counts as closed too, since
        // recv then gives -1.
        char buffer[4096];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) return true;
    }
}

HttpAnswer HttpGet(int port, const std::string& target, std::chrono::milliseconds timeout) {
    RawConnection connection(port);
    connection.Send("GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    return connection.Read(timeout);
}

std::optional<int> ServingPort(const std::string& err) {
    const std::size_t said = err.find("serving on http");
    if (said == std::string::npos) return std::nullopt;
    const std::size_t scheme = err.find("://", said);
    if (scheme == std::string::npos) return std::nullopt;
    const std::size_t slash = err.find('/', scheme + 3);
    const std::size_t colon = err.rfind(':', slash);
    if (slash == std::string::npos || colon <= scheme || colon + 1 >= slash) return std::nullopt;
    const std::string digits = err.substr(colon + 1, slash - colon - 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoi(digits);
}

}  // namespace e2e
