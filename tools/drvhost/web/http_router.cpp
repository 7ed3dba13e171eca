/*
 * Turns a request and a copied site state into one reply, keeping nothing here between requests.
 * Checks run from cheapest to most specific: method, body headers, path, query, then the route,
 * and the first that fails decides the reply. Device paths are matched by prefix and split further
 * by their own function; all other routes are matched on the whole checked path. Page and history
 * replies come in another type and are copied field by field into an HttpReply.
 */
#include "tools/drvhost/web/http_router.h"

#include <optional>

#include "tools/common/command_line.h"
#include "tools/drvhost/pages/page_reply.h"
#include "tools/drvhost/pages/page_routes.h"
#include "tools/drvhost/pages/store_api.h"
#include "tools/drvhost/web/api_json.h"
#include "tools/drvhost/web/metrics_text.h"
#include "tools/drvhost/web/request_text.h"

namespace drvhost {
namespace {

// An array rather than a pointer, so that sizeof less the closing null gives the prefix length,
// 12, where the rest of the path is cut.
constexpr char kApiDevice[] = "/api/device/";

HttpReply ReplyOf(const PageReply& page) {
    HttpReply reply;
    reply.status = page.status;
    reply.contentType = page.contentType;
    reply.body = page.body;
    return reply;
}

HttpReply JsonReply(const Json::Value& json) {
    HttpReply reply;
    reply.body = JsonText(json);
    return reply;
}

// The digits-only test refuses signs, spaces and an empty id before parsing; ten characters is the
// length of 4294967295, the largest id that fits the 32-bit result.
std::optional<std::uint32_t> DataIdOf(const std::string& text) {
    long long value = 0;
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos ||
        !tools::ParseInteger(text, 1, 4294967295LL, value)) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// `rest` is what follows the prefix: "7/history" splits into id "7" and tail "/history", and "7"
// alone leaves the tail empty. "7/" has the tail "/", which matches no resource. The id is checked
// first, so a bad id gets 400 whatever follows it.
HttpReply DeviceRoute(const std::string& rest, const QueryParameters& query, const SiteState& state,
                      const MemberDescription& members) {
    const std::size_t slash = rest.find('/');
    const std::string idText = rest.substr(0, slash);
    const std::string tail = slash == std::string::npos ? "" : rest.substr(slash);
    const auto dataId = DataIdOf(idText);
    if (!dataId) return ErrorReply(400, "a data id is a number from 1 to 4294967295");
    // Must stay ahead of the query check below, as the only device resource that takes parameters.
    if (tail == "/history") return ReplyOf(HistoryApi(state.history, *dataId, query));
    if (!query.empty()) return ErrorReply(400, "this resource takes no query parameters");
    if (tail.empty()) {
        Json::Value json;
        if (!DeviceJson(state, members, *dataId, json)) {
            return ErrorReply(404, "no device with data id " + idText);
        }
        return JsonReply(json);
    }
    if (tail == "/document") {
        // Built only to tell an unknown device from a known one without a finished cycle, since
        // the two get different 404 reasons.
        Json::Value ignored;
        if (!DeviceJson(state, members, *dataId, ignored)) {
            return ErrorReply(404, "no device with data id " + idText);
        }
        const auto snapshot = state.snapshots.find(*dataId);
        if (snapshot == state.snapshots.end() || !snapshot->second) {
            return ErrorReply(404, "device " + idText + " has completed no cycle yet");
        }
        HttpReply reply;
        reply.body = snapshot->second->text;
        return reply;
    }
    return ErrorReply(404, "no such resource");
}

}  // namespace

HttpReply ErrorReply(int status, const std::string& reason) {
    HttpReply reply;
    reply.status = status;
    reply.contentType = "text/plain; charset=utf-8";
    reply.body = tools::VisibleText(reason) + "\n";
    return reply;
}

HttpReply Route(const HttpRequest& request, const SiteState& state,
                const MemberDescription& members) {
    if (request.method != "GET" && request.method != "HEAD") {
        HttpReply reply = ErrorReply(405, "only GET and HEAD are served");
        reply.headers["Allow"] = "GET, HEAD";
        return reply;
    }
    // The length is compared as text: "0" passes, while "00" or any other value is refused. A
    // transfer-encoding header is refused whatever it says.
    const auto length = request.headers.find("content-length");
    if ((length != request.headers.end() && length->second != "0") ||
        request.headers.count("transfer-encoding") != 0) {
        // Its body is not read: the connection closes after the reply.
        HttpReply reply = ErrorReply(413, "GET and HEAD carry no body");
        reply.headers["Connection"] = "close";
        return reply;
    }
    std::string reason;
    const std::optional<std::string> path = CheckPath(request.path, reason);
    if (!path) return ErrorReply(400, reason);
    const auto query = ParseQuery(request.query, reason);
    if (!query) return ErrorReply(400, reason);
    // Comes before the general query check, because a device's history takes parameters.
    // "/api/device" without the last slash does not match here and goes on to the whole-path
    // routes.
    if (path->rfind(kApiDevice, 0) == 0) {
        return DeviceRoute(path->substr(sizeof kApiDevice - 1), *query, state, members);
    }
    if (*path == "/api/alarms") return ReplyOf(AlarmsApi(state.history, *query, members));
    // Only the routes above and the pages whose scripts read the query take
    // parameters: one given elsewhere is a mistake, not ignored.
    if (!query->empty() && !PageTakesQuery(*path)) {
        return ErrorReply(400, "this resource takes no query parameters");
    }
    if (const auto page = PageAt(*path)) return ReplyOf(*page);
    if (*path == "/metrics") {
        HttpReply reply;
        reply.contentType = "text/plain; version=0.0.4; charset=utf-8";
        reply.body = MetricsText(state, members);
        return reply;
    }
    if (*path == "/api/site") {
        HttpReply reply;
        reply.body = SiteText(state);
        return reply;
    }
    return ErrorReply(404, "no such resource");
}

}  // namespace drvhost
