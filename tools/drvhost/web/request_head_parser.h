#pragma once

#include <cstdint>

#include <boost/beast/http/basic_parser.hpp>

#include "tools/drvhost/web/http_exchange.h"

namespace drvhost {

// Reads a request's head straight into an HttpRequest, within the head
// limits of http_limits.h: the request line and header lines together at
// most kRequestHeadLimit bytes, at most kRequestFieldLimit header lines
// (past either, error::header_limit). A body is read only when the server
// asks for it (TakeBody), for a route that takes one; else the head says
// whether one follows (BodyFollows), and the server refuses it.
class RequestHeadParser : public boost::beast::http::basic_parser<true> {
public:
    RequestHeadParser();

    HttpRequest& Request() { return request_; }
    int Version() const { return version_; }
    // False while the request line has not ended: a header_limit error then
    // means the request line alone is too long.
    bool RequestLineRead() const { return requestLineRead_; }
    bool BodyFollows() const { return is_header_done() && !is_done(); }
    // After the head: the body that follows, of at most `limit` bytes, is
    // read into the request's body (empty when none follows).
    void TakeBody(std::size_t limit);

private:
    void on_request_impl(boost::beast::http::verb method, boost::beast::string_view methodText,
                         boost::beast::string_view target, int version,
                         boost::beast::error_code& ec) override;
    void on_response_impl(int, boost::beast::string_view, int,
                          boost::beast::error_code& ec) override;
    void on_field_impl(boost::beast::http::field, boost::beast::string_view name,
                       boost::beast::string_view value, boost::beast::error_code& ec) override;
    void on_header_impl(boost::beast::error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>&,
                           boost::beast::error_code&) override {}
    std::size_t on_body_impl(boost::beast::string_view, boost::beast::error_code& ec) override;
    void on_chunk_header_impl(std::uint64_t, boost::beast::string_view,
                              boost::beast::error_code& ec) override;
    std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view,
                                   boost::beast::error_code& ec) override;
    void on_finish_impl(boost::beast::error_code&) override {}

    HttpRequest request_;
    std::size_t fields_ = 0;
    int version_ = 11;
    bool requestLineRead_ = false;
    std::size_t bodyLimit_ = 0;  // with the request's body set: the bytes it may hold
};

}  // namespace drvhost
