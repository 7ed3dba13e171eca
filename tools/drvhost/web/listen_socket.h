#pragma once

#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace drvhost {

// A socket listening on `address` (a name resolves to its first address that
// binds) and `port` (0: any free one). SO_REUSEADDR only, never
// SO_REUSEPORT: a port another program listens on, a second drvhost
// included, is refused. Throws tools::UsageError naming the address and port.
boost::asio::ip::tcp::acceptor ListenSocket(boost::asio::io_context& context,
                                            const std::string& address, int port);

}  // namespace drvhost
