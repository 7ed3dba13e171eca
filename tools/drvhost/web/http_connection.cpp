/*
 * Serves HTTP requests on one accepted socket, plain or TLS, as a chain of asynchronous steps.
 * ServeConnection builds the Connection and starts it; after any handshake, ReadHead, OnHead,
 * Answer and Reply follow each other, and Reply either returns to ReadHead or goes on to Close and
 * Drain. Each step starts the next from its completion handler, and that handler's shared pointer
 * is what keeps the object alive. When no step is pending, the object goes, closing the socket and
 * giving back its quota ticket.
 */
#include "tools/drvhost/web/http_connection.h"

#include <array>
#include <memory>
#include <optional>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "tools/drvhost/web/http_limits.h"
#include "tools/drvhost/web/peer_address.h"
#include "tools/drvhost/web/request_head_parser.h"

namespace drvhost {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// The server's own refusal of a head it could not read, or none when the
// connection just ends (closed, reset, timed out).
std::optional<HttpReply> Refusal(const beast::error_code& ec, const RequestHeadParser& parser) {
    // Only errors of the HTTP parser's own category earn a reply; socket errors and timeouts
    // belong to others, and there may be nobody left to answer.
    if (ec.category() != http::make_error_code(http::error::end_of_stream).category()) {
        return std::nullopt;
    }
    switch (static_cast<http::error>(ec.value())) {
        case http::error::end_of_stream:
        case http::error::partial_message:
            return std::nullopt;
        case http::error::header_limit:
        case http::error::buffer_overflow:
            // The same limit errors cover both cases, so how far the parser got decides between
            // 414 and 431.
            if (!parser.RequestLineRead()) return ErrorReply(414, "the request line is too long");
            return ErrorReply(431, "the request's header lines are too long or too many");
        case http::error::bad_method:
            return ErrorReply(400, "not a method HTTP knows");
        default:
            return ErrorReply(400, "malformed request: " + ec.message());
    }
}

// The fixed fields are set after the handler's headers and replace any of the same name. The
// version goes in first, because keep_alive chooses the Connection field by it.
http::response<http::string_body> ResponseOf(const HttpReply& reply, int version, bool head,
                                             bool keepAlive) {
    http::response<http::string_body> response;
    response.version(version);
    response.result(static_cast<unsigned>(reply.status));
    for (const auto& [name, value] : reply.headers) response.set(name, value);
    response.set(http::field::content_type, reply.contentType);
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.body() = reply.body;
    // Computes Content-Length from the body, so it must run before a HEAD reply's body is cleared.
    response.prepare_payload();
    // HEAD gets GET's head, its Content-Length included, and no body.
    if (head) response.body().clear();
    response.keep_alive(keepAlive);
    return response;
}

// One connection with one operation pending at a time, so its members need no lock. The handler
// and the allowance are not copied and must outlive it.
template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
public:
    template <class... StreamArgs>
    Connection(std::string peer, ConnectionQuota::Ticket ticket, const RequestHandler& handler,
               const BodyAllowance* allowance, StreamArgs&&... streamArgs)
        : stream_(std::forward<StreamArgs>(streamArgs)...),
          peer_(std::move(peer)),
          ticket_(std::move(ticket)),
          handler_(handler),
          allowance_(allowance) {}

    void Start() {
        // Set once for the handshake and the first head together: a slow handshake leaves less
        // time for the request.
        Socket().expires_after(kRequestDeadline);
        if constexpr (std::is_same_v<Stream, TlsStream>) {
            stream_.async_handshake(net::ssl::stream_base::server,
                                    [self = this->shared_from_this()](beast::error_code ec) {
                                        if (!ec) self->ReadHead(false);
                                    });
        } else {
            ReadHead(false);
        }
    }

private:
    beast::tcp_stream& Socket() { return beast::get_lowest_layer(stream_); }

    // `freshDeadline`: the previous reply is out, the next request has its
    // own time; the first shares the handshake's.
    void ReadHead(bool freshDeadline) {
        // A Beast parser serves one message, so each request gets a new one. buffer_ is kept, as
        // it may already hold the start of the next request.
        parser_.emplace();
        if (freshDeadline) Socket().expires_after(kRequestDeadline);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = this->shared_from_this()](
                                    beast::error_code ec, std::size_t) { self->OnHead(ec); });
    }

    void OnHead(const beast::error_code& ec) {
        if (ec) {
            const std::optional<HttpReply> refusal = Refusal(ec, *parser_);
            // Without a request line the client's version is unknown, and the refusal goes out as
            // HTTP/1.1 (11).
            if (refusal)
                Reply(*refusal, parser_->RequestLineRead() ? parser_->Version() : 11, false);
            return;  // else the connection just closes
        }
        // A body is read only if the allowance names a size for this request. Otherwise it stays
        // unread, and Answer closes the connection after the reply.
        if (allowance_ != nullptr && *allowance_) {
            if (const std::optional<std::size_t> bytes = (*allowance_)(parser_->Request())) {
                parser_->TakeBody(*bytes);
                if (parser_->BodyFollows()) {
                    // Within the head's deadline still: a slow body holds
                    // no more than a slow head.
                    http::async_read(
                        stream_, buffer_, *parser_,
                        [self = this->shared_from_this()](beast::error_code read, std::size_t) {
                            if (!read) self->Answer();
                        });
                    return;
                }
            }
        }
        Answer();
    }

    void Answer() {
        const HttpRequest& request = parser_->Request();
        HttpReply reply;
        try {
            // Runs on the event loop's thread, which does nothing else until the handler returns.
            reply = handler_(request, peer_);
        } catch (const std::exception&) {
            // Nothing may escape into the event loop's threads: it would end
            // drvhost. The client learns no more than that.
            reply = ErrorReply(500, "internal error");
        }
        // An unread body would be parsed as the next request's head, so the connection cannot be
        // reused then.
        const bool keepAlive = parser_->keep_alive() && !parser_->BodyFollows();
        Reply(reply, parser_->Version(), keepAlive, request.method == "HEAD");
    }

    void Reply(const HttpReply& reply, int version, bool keepAlive, bool head = false) {
        // Nothing more is read after an error: the client may have sent
        // anything, pipelined or not.
        close_ = !keepAlive || reply.status >= 400;
        // A member, not a local: async_write reads from it until its handler has run.
        response_ = ResponseOf(reply, version, head, !close_);
        Socket().expires_after(kReplyDeadline);
        http::async_write(stream_, response_,
                          [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) return;
                              if (self->close_) {
                                  self->Close();
                              } else {
                                  self->ReadHead(true);
                              }
                          });
    }

    void Close() {
        Socket().expires_after(kCloseDeadline);
        if constexpr (std::is_same_v<Stream, TlsStream>) {
            // The drain follows even when the TLS shutdown fails, for instance because its
            // deadline passed.
            stream_.async_shutdown(
                [self = this->shared_from_this()](beast::error_code) { self->Drain(); });
        } else {
            Drain();
        }
    }

    // Half-closes and reads what the client still sends, up to a bound, so
    // that its kernel does not drop the reply on a reset from ours.
    void Drain() {
        beast::error_code ignored;
        Socket().socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
        DrainSome();
    }

    void DrainSome() {
        Socket().async_read_some(net::buffer(drain_), [self = this->shared_from_this()](
                                                          beast::error_code ec, std::size_t read) {
            // Each read overwrites the last one's bytes; only their number matters. At the limit,
            // at end of stream or on an error no further read starts, and the connection is
            // destroyed.
            self->drained_ += read;
            if (!ec && self->drained_ < kCloseDrainLimit) {
                self->DrainSome();
            }
        });
    }

    Stream stream_;
    std::string peer_;
    ConnectionQuota::Ticket ticket_;
    const RequestHandler& handler_;
    const BodyAllowance* allowance_;
    // Capped: a head that does not fit fails with buffer_overflow, which Refusal answers with 414
    // or 431.
    beast::flat_buffer buffer_{kReadBufferLimit};
    std::optional<RequestHeadParser> parser_;
    http::response<http::string_body> response_;
    bool close_ = false;
    std::array<char, 4096> drain_{};
    std::size_t drained_ = 0;
};

}  // namespace

void ServeConnection(net::ip::tcp::socket socket, net::ssl::context* tls,
                     ConnectionQuota::Ticket ticket, const RequestHandler& handler,
                     const BodyAllowance* allowance) {
    beast::error_code ec;
    const net::ip::tcp::endpoint remote = socket.remote_endpoint(ec);
    // Returning here destroys the ticket, so the place in the quota is free again.
    if (ec) return;  // already gone
    std::string peer = PeerText(remote.address());
    // A null context means plain HTTP. The shared pointer made here is a temporary; the handler
    // that Start registers takes over ownership.
    if (tls != nullptr) {
        std::make_shared<Connection<TlsStream>>(std::move(peer), std::move(ticket), handler,
                                                allowance, std::move(socket), *tls)
            ->Start();
    } else {
        std::make_shared<Connection<beast::tcp_stream>>(std::move(peer), std::move(ticket), handler,
                                                        allowance, std::move(socket))
            ->Start();
    }
}

}  // namespace drvhost
