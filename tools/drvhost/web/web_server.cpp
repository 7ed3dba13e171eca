/*
 * Accepts HTTP connections on threads that share one event loop and answers every request through
 * a single handler: the login check first, then the write routes if a write port was given, then
 * the router over a fresh state. The constructor binds the port and builds that handler, but
 * nothing is accepted until Start. Accepting is a chain in which a completed accept queues the
 * next one, or a timer that does. ServeWrites has to come before Start, because the serving
 * threads read what it sets without a lock.
 */
#include "tools/drvhost/web/web_server.h"

#include <sys/resource.h>

#include <boost/asio/strand.hpp>

#include "tools/drvhost/web/basic_auth.h"
#include "tools/drvhost/web/http_limits.h"
#include "tools/drvhost/web/http_router.h"
#include "tools/drvhost/web/listen_socket.h"
#include "tools/drvhost/web/login_gate.h"
#include "tools/drvhost/web/peer_address.h"
#include "tools/drvhost/web/tls_context.h"
#include "tools/drvhost/web/write_routes.h"

namespace drvhost {
namespace {

namespace net = boost::asio;

// How long accepting waits when the process is out of descriptors.
constexpr std::chrono::milliseconds kAcceptPause{100};

// Gives 0 both when the limit cannot be read and when there is none, so ConnectionCap gets 0 for
// "no known limit".
unsigned long long OpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    return limit.rlim_cur;
}

}  // namespace

// Only a reference to `members` is kept, so it must outlive the server. The lambdas below capture
// `this`.
WebServer::WebServer(const HttpSettings& settings, const MemberDescription& members,
                     StateSource state, const Say& say)
    : settings_(settings),
      members_(members),
      state_(std::move(state)),
      say_(say),
      quota_(kConnectionsPerAddress, ConnectionCap(kConnectionsInAll, OpenFileLimit())) {
    if (!settings.usersFile.empty()) {
        guard_ = std::make_unique<LoginGate>(BasicAuth::Load(settings.usersFile));
        if (settings.certFile.empty() && !IsLoopbackAddress(settings.address)) {
            say("warning: http basic authentication without TLS on " + settings.address +
                ": passwords cross the network in clear; set certFile and keyFile");
        }
    }
    if (!settings.certFile.empty()) {
        // The key file's mode is not warned of here, as before.
        std::vector<std::string> unsaid;
        tls_.emplace(ServerTlsContext(settings.certFile, settings.keyFile, unsaid));
    }
    // Runs on several threads at once. Without a users file there is no guard, and `admitted`
    // stays as constructed.
    handler_ = [this](const HttpRequest& request, const std::string& peer) {
        LoginGate::Admitted admitted;
        if (guard_) {
            if (std::optional<HttpReply> refused = guard_->Refuse(request, peer, &admitted)) {
                return *refused;
            }
        }
        if (writes_.submit) {
            // `secure` goes by the peer's address, not the listening one: a local client may write
            // over plain HTTP even when the server listens on an outside address.
            const WriteCaller caller{admitted.user, admitted.role,
                                     tls_.has_value() || IsLoopbackAddress(peer)};
            if (std::optional<HttpReply> reply = WriteRoute(request, caller, writes_, wallMs_())) {
                return *reply;
            }
        }
        // The state is this request's own, while the two caches it points to are shared by all
        // requests.
        SiteState state = state_();
        state.metricsCache = &metricsCache_;
        state.siteCache = &siteCache_;
        return Route(request, state, members_);
    };
    allowance_ = [this](const HttpRequest& request) -> std::optional<std::size_t> {
        if (!writes_.submit) return std::nullopt;
        return WriteBodyAllowance(request);
    };
    acceptor_.emplace(ListenSocket(context_, settings.address, settings.port));
    // Read back from the socket, so Port() is right even when the configured port is 0 and the
    // system chose one.
    port_ = acceptor_->local_endpoint().port();
}

void WebServer::SwapUsers(BasicAuth auth) {
    if (guard_) guard_->SwapUsers(std::move(auth));
}

WebServer::~WebServer() {
    // Stopping makes run() return in each thread; the threads must be joined before the members
    // they use are destroyed.
    context_.stop();
    for (std::thread& thread : threads_) thread.join();
    // The connections go with the context, before the handler and quota
    // (the order of the members).
}

void WebServer::ServeWrites(WritePort port, std::function<std::int64_t()> wallMs) {
    writes_ = std::move(port);
    wallMs_ = std::move(wallMs);
}

void WebServer::Start() {
    // An IPv6 address needs brackets to keep its colons apart from the port's: ::1 and 8080 give
    // [::1]:8080.
    const bool ipv6 = settings_.address.find(':') != std::string::npos;
    say_(std::string("http: serving on ") + (tls_ ? "https" : "http") + "://" +
         (ipv6 ? "[" + settings_.address + "]" : settings_.address) + ":" + std::to_string(port_) +
         "/");
    // Queued before the threads start, since run() returns at once when the context has no work.
    Accept();
    for (int k = 0; k < kHttpThreads; ++k) {
        threads_.emplace_back([this] {
            // A handler that throws ends only its own connection; the
            // thread serves on rather than ending drvhost.
            while (true) {
                try {
                    // After a handler has thrown, run() may be called again without a restart of
                    // the context.
                    context_.run();
                    return;
                } catch (const std::exception&) {
                }
            }
        });
    }
}

void WebServer::Accept() {
    // Each connection gets a strand of its own, so its handlers never run at the same time
    // although several threads run the context.
    acceptor_->async_accept(net::make_strand(context_), [this](const boost::system::error_code& ec,
                                                               net::ip::tcp::socket socket) {
        OnAccepted(ec, std::move(socket));
    });
}

void WebServer::OnAccepted(const boost::system::error_code& ec, net::ip::tcp::socket socket) {
    // The acceptor was cancelled or closed: the chain ends here.
    if (ec == net::error::operation_aborted) return;
    if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
        ec == net::error::no_memory) {
        // Out of descriptors: the pending connection waits in the kernel's
        // bounded backlog rather than the loop spinning on it.
        pause_.expires_after(kAcceptPause);
        pause_.async_wait([this](const boost::system::error_code& waited) {
            if (!waited) Accept();
        });
        return;
    }
    // From here on another thread may already be in OnAccepted with the next connection.
    Accept();  // the next one, whatever becomes of this one
    if (!ec) {
        boost::system::error_code failed;
        const net::ip::tcp::endpoint remote = socket.remote_endpoint(failed);
        // A client that has already gone has no remote address; it gets no ticket and is closed
        // below like one past a cap.
        std::optional<ConnectionQuota::Ticket> ticket =
            failed ? std::nullopt : quota_.Admit(AddressKey(remote.address()));
        if (ticket) {
            ServeConnection(std::move(socket), tls_ ? &*tls_ : nullptr, std::move(*ticket),
                            handler_, &allowance_);
        } else {
            // Past a cap: closed now, with a reset, holding nothing.
            socket.set_option(net::socket_base::linger(true, 0), failed);
            socket.close(failed);
        }
    }
}

}  // namespace drvhost
