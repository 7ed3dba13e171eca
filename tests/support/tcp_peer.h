#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace test_support {

// A TCP server on the loopback the test plays: it listens on a free port (or
// on the one it is given, to come back on a port a line already names), and
// the test accepts, reads and answers each connection itself.
class TcpPeer {
public:
    explicit TcpPeer(int port = 0) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 4) != 0) {
            return;
        }
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~TcpPeer() {
        Drop();
        if (listener_ >= 0) close(listener_);
    }
    TcpPeer(const TcpPeer&) = delete;
    TcpPeer& operator=(const TcpPeer&) = delete;

    // 0 when it could not listen.
    int Port() const { return port_; }
    std::string Url(const std::string& scheme = "tcp") const {
        return scheme + "://127.0.0.1:" + std::to_string(port_);
    }

    // Takes the next connection within two seconds; false when none came.
    bool Accept() {
        pollfd ready{listener_, POLLIN, 0};
        if (poll(&ready, 1, 2000) != 1) return false;
        Drop();
        client_ = accept(listener_, nullptr, nullptr);
        ++accepted_;
        return client_ >= 0;
    }
    // Whether a connection is waiting to be accepted, within `millis`.
    bool Knocking(int millis = 0) const {
        pollfd ready{listener_, POLLIN, 0};
        return poll(&ready, 1, millis) == 1;
    }
    int Accepted() const { return accepted_; }

    // The next `size` bytes of the connection, or what came of them within
    // two seconds.
    std::vector<unsigned char> Take(std::size_t size) {
        std::vector<unsigned char> bytes;
        while (bytes.size() < size) {
            pollfd ready{client_, POLLIN, 0};
            if (poll(&ready, 1, 2000) != 1) break;
            unsigned char chunk[512];
            const ssize_t got = read(client_, chunk, std::min(sizeof chunk, size - bytes.size()));
            if (got <= 0) break;
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
        return bytes;
    }
    void Send(const std::vector<unsigned char>& bytes) {
        ASSERT_EQ(send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Closes the connection, as a server that drops it.
    void Drop() {
        if (client_ >= 0) close(client_);
        client_ = -1;
    }

private:
    int listener_ = -1;
    int client_ = -1;
    int port_ = 0;
    int accepted_ = 0;
};

}  // namespace test_support
