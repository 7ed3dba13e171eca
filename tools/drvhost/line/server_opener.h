#pragma once

#include <netdb.h>

#include <atomic>
#include <string>

#include "tools/drvhost/config/network_port.h"
#include "tools/drvhost/line/port_opener.h"

namespace drvhost {

// Keepalive on a line's connection: a peer gone without a word (a server
// switched off, a cable pulled) is found after this idle time and this many
// unanswered probes this far apart, well within a minute.
struct Keepalive {
    static constexpr int kIdleSeconds = 10;
    static constexpr int kIntervalSeconds = 5;
    static constexpr int kProbes = 4;
};

// A TCP connection to a server that carries the line's frames: connected
// within the line's timeout, with no delay on small writes (a request is
// one), and keepalive. Every address the name resolves to is tried in turn.
class ServerOpener : public PortOpener {
public:
    ServerOpener(const LineSettings& settings, const std::atomic<bool>* stop);
    ~ServerOpener() override;
    ServerOpener(const ServerOpener&) = delete;
    ServerOpener& operator=(const ServerOpener&) = delete;

    int Open(std::string& reason) override;
    void Close() override;
    bool Absent() const override { return true; }
    std::string Name() const override { return "server " + port_; }
    std::string Again() const override { return "reconnect to"; }
    bool Networked() const override { return true; }

private:
    // Close, also for the destructor.
    void Shut();

    // Connects one address within the timeout; -1 with the reason otherwise.
    int Connect(const addrinfo& address, std::string& reason) const;

    std::string port_;
    NetworkPort server_;
    std::string fault_;  // why the port text names no server
    int timeoutMs_;
    const std::atomic<bool>* stop_;
    int fd_ = -1;
};

}  // namespace drvhost
