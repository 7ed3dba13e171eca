#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "tools/drvhost/web/connection_quota.h"
#include "tools/drvhost/web/http_exchange.h"

namespace drvhost {

// One request's reply; `peer` is the socket's address (PeerText).
using RequestHandler = std::function<HttpReply(const HttpRequest&, const std::string& peer)>;
// The bytes of body to read for a request before it is answered; none: its
// body is never read.
using BodyAllowance = std::function<std::optional<std::size_t>(const HttpRequest&)>;

// Serves an accepted connection until it closes, on the socket's executor:
// the TLS handshake when `tls` is set, then each request's head read within
// kRequestDeadline and the head limits, answered by `handler` in the order
// the requests came (pipelined ones too), each reply written within
// kReplyDeadline. The connection closes after an error reply (status 400 and
// up), after a request with a body (never read) and when the client asks;
// the server's own refusals are 400, 414 and 431. A request `allowance`
// gives bytes for has its body read, within the same deadline as its head,
// before it is answered. `handler`, `allowance` and `tls` must outlive the
// connection; `ticket` is held until it closes.
void ServeConnection(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context* tls,
                     ConnectionQuota::Ticket ticket, const RequestHandler& handler,
                     const BodyAllowance* allowance = nullptr);

}  // namespace drvhost
