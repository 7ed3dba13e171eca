#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/e2e_support.h"

namespace e2e {

// A reply as a test reads it.
struct HttpAnswer {
    int status = 0;  // 0: the connection closed before a status line
    std::string head;
    std::string body;
};

// How a RawConnection reaches the server: from which loopback address
// (127.0.0.0/8 is all this machine's, so each can stand for another
// client), and over TLS (the server's certificate is not checked).
struct ConnectOptions {
    std::string from = "127.0.0.1";
    bool tls = false;
};

// A TCP connection to a port of 127.0.0.1, for requests written by hand:
// well-formed ones, and the malformed, huge and unfinished ones a server
// must refuse or time out.
class RawConnection {
public:
    explicit RawConnection(int port, const ConnectOptions& options = {});
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool Send(const std::string& bytes);
    // One reply: the head, then Content-Length bytes or all until the close.
    HttpAnswer Read(std::chrono::milliseconds timeout);
    // True once the server has closed the connection, within `timeout`.
    bool ClosedWithin(std::chrono::milliseconds timeout);

private:
    // Up to `size` bytes within `timeout`; 0 once closed, -1 on a timeout.
    long Receive(char* buffer, std::size_t size, std::chrono::milliseconds timeout);

    int fd_ = -1;
    struct Tls;
    std::unique_ptr<Tls> tls_;
    std::string pending_;
};

// GET over a connection of its own that closes after the reply; `headers`
// are extra header lines, each ending in CRLF.
HttpAnswer HttpGet(int port, const std::string& target,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10),
                   const ConnectOptions& options = {}, const std::string& headers = "");

// A header of the answer by its name, any case; empty when it has none.
std::string HeaderOf(const HttpAnswer& answer, const std::string& name);

// The port in drvhost's "serving on http[s]://HOST:PORT/" line, from its
// standard error; none until it has said it.
std::optional<int> ServingPort(const std::string& err);

}  // namespace e2e
