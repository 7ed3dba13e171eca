#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "tools/drvhost/config/http_settings.h"
#include "tools/drvhost/config/member_description.h"
#include "tools/drvhost/web/http_exchange.h"

namespace httplib {
class Server;
}

namespace drvhost {

// How many clients are served at once: each open connection (a keep-alive
// client, a slow one) holds a worker until it closes or times out.
constexpr int kHttpWorkers = 32;
// A client that sends or takes nothing for this long is closed.
constexpr int kHttpTimeoutSeconds = 5;

// drvhost's HTTP server, on threads of its own. Every request is answered
// from copies the state source takes (health and snapshots), never from a
// line or the plug-in, so no request waits on a line and none holds up a
// cycle.
class WebServer {
public:
    using StateSource = std::function<SiteState()>;
    using Say = std::function<void(const std::string&)>;

    // Reads the TLS and users files and binds the port; throws
    // tools::UsageError when a file or the address cannot be used.
    WebServer(const HttpSettings& settings, const MemberDescription& members, StateSource state,
              const Say& say);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Starts serving; the line that says where is said first.
    void Start();
    int Port() const { return port_; }

private:
    class Guard;

    HttpSettings settings_;
    const MemberDescription& members_;
    StateSource state_;
    std::unique_ptr<Guard> guard_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    Say say_;
};

}  // namespace drvhost
