#include "tools/drvhost/web/request_head_parser.h"

#include <limits>

#include <boost/beast/http/error.hpp>

#include "tools/drvhost/web/http_limits.h"

namespace drvhost {

namespace http = boost::beast::http;

RequestHeadParser::RequestHeadParser() {
    header_limit(kRequestHeadLimit);
    // The head is read whole whatever its Content-Length says, so that the
    // router answers it (405, 413); the body itself is never read. (No
    // limit as boost::none: this Beast then refuses even a length of 0.)
    body_limit(std::numeric_limits<std::uint64_t>::max());
}

void RequestHeadParser::on_request_impl(http::verb method, boost::beast::string_view methodText,
                                        boost::beast::string_view target, int version,
                                        boost::beast::error_code& ec) {
    requestLineRead_ = true;
    version_ = version;
    // A token that names no HTTP method is no request to route.
    if (method == http::verb::unknown) {
        ec = http::error::bad_method;
        return;
    }
    request_.method = std::string(methodText);
    const std::size_t question = target.find('?');
    request_.path = std::string(target.substr(0, question));
    if (question != boost::beast::string_view::npos) {
        request_.query = std::string(target.substr(question + 1));
    }
}

void RequestHeadParser::on_response_impl(int, boost::beast::string_view, int,
                                         boost::beast::error_code& ec) {
    ec = http::error::bad_version;
}

void RequestHeadParser::on_field_impl(http::field, boost::beast::string_view name,
                                      boost::beast::string_view value,
                                      boost::beast::error_code& ec) {
    if (++fields_ > kRequestFieldLimit) {
        ec = http::error::header_limit;
        return;
    }
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    request_.headers[lower] = std::string(value);
}

void RequestHeadParser::TakeBody(std::size_t limit) {
    request_.body.emplace();
    bodyLimit_ = limit;
}

// A body the server did not ask for is an error, not data: the server reads
// heads only, and a head with a body gets 413.
std::size_t RequestHeadParser::on_body_impl(boost::beast::string_view body,
                                            boost::beast::error_code& ec) {
    if (!request_.body || request_.body->size() + body.size() > bodyLimit_) {
        ec = http::error::body_limit;
        return 0;
    }
    request_.body->append(body.data(), body.size());
    return body.size();
}

void RequestHeadParser::on_chunk_header_impl(std::uint64_t, boost::beast::string_view,
                                             boost::beast::error_code& ec) {
    ec = http::error::body_limit;
}

std::size_t RequestHeadParser::on_chunk_body_impl(std::uint64_t, boost::beast::string_view,
                                                  boost::beast::error_code& ec) {
    ec = http::error::body_limit;
    return 0;
}

}  // namespace drvhost
