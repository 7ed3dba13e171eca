/*
 * Tries each address the name resolves to, in the resolver's order, and returns the first acceptor
 * that opens, binds and listens.
 */
#include "tools/drvhost/web/listen_socket.h"

#include "tools/common/command_line.h"

namespace drvhost {

namespace net = boost::asio;

net::ip::tcp::acceptor ListenSocket(net::io_context& context, const std::string& address,
                                    int port) {
    boost::system::error_code ec;
    net::ip::tcp::resolver resolver(context);
    const auto endpoints = resolver.resolve(
        address, std::to_string(port),
        net::ip::resolver_base::passive | net::ip::resolver_base::numeric_service, ec);
    if (!ec) {
        for (const auto& entry : endpoints) {
            // Made anew for each address, so a failed attempt's socket is closed before the next
            // one starts.
            net::ip::tcp::acceptor acceptor(context);
            boost::system::error_code failed;
            acceptor.open(entry.endpoint().protocol(), failed);
            // Each step runs only if those before it succeeded; address reuse has to be set before
            // the bind to affect it.
            if (!failed) acceptor.set_option(net::socket_base::reuse_address(true), failed);
            if (!failed) acceptor.bind(entry.endpoint(), failed);
            if (!failed) acceptor.listen(net::socket_base::max_listen_connections, failed);
            if (!failed) return acceptor;
        }
    }
    // Reached both when the name does not resolve and when no address could be bound.
    throw tools::UsageError("http: cannot listen on " + address + " port " + std::to_string(port) +
                            " (in use, or not an address of this machine)");
}

}  // namespace drvhost
