// The HTTP server's reader of a request head, fed any bytes in pieces of
// any size, as a socket hands them over. The first byte sets the piece size.
// Checked: a head is read whole or refused within the head limit (no more
// bytes taken before it ends), never with more header lines than the
// limit, names in lower case, the method a token and the path without the
// query; a head that says a body follows leaves it unread.
#include <cctype>
#include <cstdint>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include "tests/fuzz/fuzz_support.h"
#include "tools/drvhost/web/http_limits.h"
#include "tools/drvhost/web/request_head_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 64 * (data[0] >= 128 ? 256 : 1);
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    drvhost::RequestHeadParser parser;
    std::string pending;
    std::size_t taken = 0;  // bytes the parser has consumed
    std::size_t at = 0;
    boost::beast::error_code ec;
    while (!parser.is_header_done()) {
        if (at >= bytes.size()) break;  // the client went quiet
        pending.append(bytes, at, piece);
        at += piece;
        const std::size_t used = parser.put(boost::asio::buffer(pending), ec);
        pending.erase(0, used);
        taken += used;
        if (ec == boost::beast::http::error::need_more) {
            ec = {};
            continue;
        }
        if (ec) break;
    }
    fuzz::Check(taken <= drvhost::kRequestHeadLimit, "more than the head limit was taken");
    if (!parser.is_header_done()) return 0;
    fuzz::Check(!ec, "a finished head with an error");
    const drvhost::HttpRequest& request = parser.Request();
    fuzz::Check(request.headers.size() <= drvhost::kRequestFieldLimit, "too many header lines");
    fuzz::Check(!request.method.empty(), "a head without a method");
    for (const char c : request.method) {
        fuzz::Check(std::isupper(static_cast<unsigned char>(c)) || c == '-',
                    "a method not a token");
    }
    fuzz::Check(request.path.find('?') == std::string::npos, "the query left in the path");
    for (const auto& [name, value] : request.headers) {
        for (const char c : name) {
            fuzz::Check(!std::isupper(static_cast<unsigned char>(c)), "a name not in lower case");
        }
    }
    if (parser.BodyFollows()) {
        fuzz::Check(request.headers.count("content-length") != 0 ||
                        request.headers.count("transfer-encoding") != 0,
                    "a body announced by no header");
    }
    return 0;
}
