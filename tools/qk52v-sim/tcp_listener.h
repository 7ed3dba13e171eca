#pragma once

#include <chrono>
#include <string>

namespace qk52v_sim {

// A listening TCP socket the simulator serves its line on, as a serial
// server would pass the line on: one client at a time.
class TcpListener {
public:
    // `where` is ADDRESS:PORT ([ADDRESS]:PORT for IPv6); port 0 takes a free
    // one. Throws tools::UsageError when it cannot listen there.
    explicit TcpListener(const std::string& where);
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Where it listens, with the port it got: "127.0.0.1:40123".
    const std::string& Address() const { return address_; }

    // A client that connected within `wait`, or -1.
    int Accept(std::chrono::milliseconds wait);
    // Whether another client is waiting to be accepted.
    bool Pending() const;

private:
    int fd_ = -1;
    std::string address_;
};

// Whether the peer of a connection has closed or reset it.
bool PeerGone(int fd);

}  // namespace qk52v_sim
