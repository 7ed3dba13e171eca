#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "tools/drvhost/config/http_settings.h"
#include "tools/drvhost/config/member_description.h"
#include "tools/drvhost/web/basic_auth.h"
#include "tools/drvhost/web/connection_quota.h"
#include "tools/drvhost/web/http_connection.h"
#include "tools/drvhost/web/http_exchange.h"
#include "tools/drvhost/web/http_limits.h"
#include "tools/drvhost/web/metrics_cache.h"
#include "tools/drvhost/web/site_json_cache.h"
#include "tools/drvhost/writes/write_ask.h"

namespace drvhost {

class LoginGate;

// drvhost's HTTP server (Boost.Beast on Asio, TLS from OpenSSL), on threads
// of its own. Every request is answered from copies the state source takes
// (health and snapshots), never from a line or the plug-in, so no request
// waits on a line and none holds up a cycle. A connection costs a
// descriptor and a bounded buffer, never a thread: slow and idle clients
// wait on the event loop, within the limits of http_limits.h.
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

    // Before Start: the writes' routes (write_routes.h) go to `port`;
    // `wallMs` gives epoch milliseconds. Without it they are not served.
    void ServeWrites(WritePort port, std::function<std::int64_t()> wallMs);
    // Starts serving; the line that says where is said first.
    void Start();
    int Port() const { return port_; }
    // The users file the server checks logins against; empty: none.
    const std::string& UsersFile() const { return settings_.usersFile; }
    // A reload read the users file again: logins go by `auth` from now on,
    // while the listener and its connections go on.
    void SwapUsers(BasicAuth auth);

private:
    void Accept();
    void OnAccepted(const boost::system::error_code& ec, boost::asio::ip::tcp::socket socket);

    HttpSettings settings_;
    const MemberDescription& members_;
    StateSource state_;
    Say say_;
    std::unique_ptr<LoginGate> guard_;  // basic authentication, when the site asks for it
    // Each device's part of /metrics and /api/site, kept between requests.
    MetricsCache metricsCache_;
    SiteJsonCache siteCache_;
    RequestHandler handler_;
    WritePort writes_;  // no submit: writes are not served
    std::function<std::int64_t()> wallMs_;
    BodyAllowance allowance_;
    ConnectionQuota quota_;
    std::optional<boost::asio::ssl::context> tls_;
    // Destroyed before what its connections use (above).
    boost::asio::io_context context_{kHttpThreads};
    std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
    boost::asio::steady_timer pause_{context_};
    std::vector<std::thread> threads_;
    int port_ = 0;
};

}  // namespace drvhost
