#pragma once

#include <chrono>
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

// A TCP connection to a port of 127.0.0.1, for requests written by hand:
// well-formed ones, and the malformed, huge and unfinished ones a server
// must refuse or time out.
class RawConnection {
public:
    explicit RawConnection(int port);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool Send(const std::string& bytes);
    // One reply: the head, then Content-Length bytes or all until the close.
    HttpAnswer Read(std::chrono::milliseconds timeout);
    // True once the server has closed the connection, within `timeout`.
    bool ClosedWithin(std::chrono::milliseconds timeout);

private:
    int fd_ = -1;
    std::string pending_;
};

// GET over a connection of its own that closes after the reply.
HttpAnswer HttpGet(int port, const std::string& target,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The port in drvhost's "serving on http[s]://HOST:PORT/" line, from its
// standard error; none until it has said it.
std::optional<int> ServingPort(const std::string& err);

}  // namespace e2e
