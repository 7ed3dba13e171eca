/*
 * Talks HTTP by hand over a loopback socket, plain or through OpenSSL. Constructing a
 * RawConnection binds, connects and, if asked, finishes the TLS handshake; Send then pushes raw
 * bytes, and Read and ClosedWithin both draw on Receive, which hides the difference between the
 * two transports. Read gathers bytes in pending_, so whatever follows a complete reply waits there
 * for the next Read. HttpGet wraps one such exchange.
 */
#include "tests/e2e/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace e2e {
namespace {

sockaddr_in Address(const std::string& host, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        throw std::runtime_error("not an IPv4 address: " + host);
    }
    return address;
}

// Keeps the length unchanged, so an offset found in the lowered copy also fits the original text;
// HeaderOf relies on that. The unsigned char cast is needed because tolower is undefined for
// negative values.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// Both free calls accept null, so a handshake that failed halfway is cleaned up too. The socket is
// not owned here: SSL_set_fd leaves closing it to RawConnection.
struct RawConnection::Tls {
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    ~Tls() {
        SSL_free(ssl);
        SSL_CTX_free(context);
    }
};

RawConnection::RawConnection(int port, const ConnectOptions& options) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in from = Address(options.from, 0);
    const sockaddr_in to = Address("127.0.0.1", port);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        // A constructor that throws gets no destructor call, so the descriptor has to be closed by
        // hand here and after a failed handshake.
        if (fd_ >= 0) close(fd_);
        throw std::runtime_error("cannot connect to port " + std::to_string(port) + " from " +
                                 options.from);
    }
    if (options.tls) {
        // A blocking handshake, bounded by the socket's timeouts.
        const timeval limit{10, 0};
        // These limits stay on after the handshake, so a later SSL_read waiting for the rest of a
        // record is bounded as well.
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        tls_ = std::make_unique<Tls>();
        tls_->context = SSL_CTX_new(TLS_client_method());
        tls_->ssl = tls_->context != nullptr ? SSL_new(tls_->context) : nullptr;
        if (tls_->ssl == nullptr || SSL_set_fd(tls_->ssl, fd_) != 1 ||
            SSL_connect(tls_->ssl) != 1) {
            close(fd_);
            throw std::runtime_error("no TLS handshake with port " + std::to_string(port));
        }
    }
}

RawConnection::~RawConnection() {
    tls_.reset();
    if (fd_ >= 0) close(fd_);
}

namespace {

// SSL_write to a connection the server reset raises SIGPIPE, which would end
// the test program: held back in this thread and taken, as MSG_NOSIGNAL does.
long WriteTls(SSL* ssl, const char* data, std::size_t size) {
    sigset_t pipe;
    sigset_t before;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &before);
    const long n = SSL_write(ssl, data, static_cast<int>(size));
    // A pending SIGPIPE must be taken before the old mask returns, or unblocking would deliver it.
    // The zero timeout makes this return at once when the write failed for another reason.
    if (n <= 0) {
        const timespec none{0, 0};
        sigtimedwait(&pipe, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return n;
}

}  // namespace

bool RawConnection::Send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const long n = tls_ ? WriteTls(tls_->ssl, bytes.data() + sent, bytes.size() - sent)
                            : send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        // False may come after part of the bytes has already gone out.
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

long RawConnection::Receive(char* buffer, std::size_t size, std::chrono::milliseconds timeout) {
    // OpenSSL may already hold decrypted bytes from an earlier record. poll cannot see those and
    // would wait for a socket that has nothing more to say.
    if (!tls_ || SSL_pending(tls_->ssl) == 0) {
        // Past the deadline still a look at what has come.
        pollfd ready{fd_, POLLIN, 0};
        // Clamped because poll takes a negative timeout as "wait forever".
        if (poll(&ready, 1, static_cast<int>(std::max<long long>(0, timeout.count()))) <= 0) {
            return -1;
        }
    }
    const long n =
        tls_ ? SSL_read(tls_->ssl, buffer, static_cast<int>(size)) : recv(fd_, buffer, size, 0);
    // A read error such as a reset counts as closed, which is what lets ClosedWithin accept it.
    return n < 0 ? 0 : n;
}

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
                    // "HTTP/1.1 " is 9 characters, so for "HTTP/1.1 401 Unauthorized" atoi starts
                    // at the 4 and stops at the space, giving 401.
                    answer.status = std::atoi(answer.head.c_str() + 9);
                }
                const std::string lower = Lower(answer.head);
                const auto at = lower.find("\r\ncontent-length:");
                // The leading CRLF ties the match to the start of a header line, and 17 is the
                // length of the whole search text. Without this header, length stays -1 and the
                // body runs until the close.
                if (at != std::string::npos) length = std::atoll(lower.c_str() + at + 17);
            }
        }
        // Tested on every pass, since the body may come in later reads. With a head of 80 bytes
        // and a length of 20, the reply is complete at 80 + 4 + 20 = 104 bytes; byte 105 onwards
        // stays in pending_.
        if (headEnd != std::string::npos && length >= 0 &&
            pending_.size() >= headEnd + 4 + static_cast<std::size_t>(length)) {
            answer.body = pending_.substr(headEnd + 4, static_cast<std::size_t>(length));
            pending_.erase(0, headEnd + 4 + static_cast<std::size_t>(length));
            return answer;
        }
        if (closed) break;
        char buffer[8192];
        const long n = Receive(buffer, sizeof buffer,
                               std::chrono::duration_cast<std::chrono::milliseconds>(
                                   deadline - std::chrono::steady_clock::now()));
        if (n < 0) break;
        if (n == 0) {
            closed = true;
        } else {
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // Reached on a close or a timeout alike: the caller gets the body as far as it came, or status
    // 0 and an empty head if the blank line never arrived.
    if (headEnd != std::string::npos) answer.body = pending_.substr(headEnd + 4);
    pending_.clear();
    return answer;
}

bool RawConnection::ClosedWithin(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        char buffer[4096];
        const long n = Receive(buffer, sizeof buffer,
                               std::chrono::duration_cast<std::chrono::milliseconds>(
                                   deadline - std::chrono::steady_clock::now()));
        if (n < 0) return false;
        if (n == 0) return true;
    }
}

HttpAnswer HttpGet(int port, const std::string& target, std::chrono::milliseconds timeout,
                   const ConnectOptions& options, const std::string& headers) {
    RawConnection connection(port, options);
    // HTTP/1.0 without keep-alive has the server close after its reply, which ends a body of no
    // stated length. Send's result is not needed: a server may answer and close before taking the
    // whole request, and Read tells what came back.
    connection.Send("GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
    return connection.Read(timeout);
}

std::string HeaderOf(const HttpAnswer& answer, const std::string& name) {
    const std::string lower = Lower(answer.head);
    const std::string key = "\r\n" + Lower(name) + ":";
    const std::size_t at = lower.find(key);
    if (at == std::string::npos) return "";
    const std::size_t start = answer.head.find_first_not_of(' ', at + key.size());
    const std::size_t end = answer.head.find("\r\n", at + key.size());
    // The last header has no CRLF after it, because Read cuts the head before the blank line; its
    // value then runs to the end.
    return answer.head.substr(start, end == std::string::npos ? std::string::npos : end - start);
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
