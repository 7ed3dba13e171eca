/*
 * Answers the requests of the write API through a WritePort: a POST to a device's write path is
 * checked and submitted, and a GET or HEAD lists the audit or looks up one request by id.
 * WriteRoute gives nullopt for whatever is not its own, which leaves the answer to the router.
 * WriteBodyAllowance decides from the head of a request alone whether its body is read, using the
 * same path match. A write it turned down therefore reaches Submit without a body and is told why
 * there, once the checks of caller and headers have passed.
 */
#include "tools/drvhost/web/write_routes.h"

#include <algorithm>
#include <cctype>

#include "tools/common/command_line.h"
#include "tools/drvhost/web/request_text.h"
#include "tools/drvhost/writes/write_answer_json.h"
#include "tools/drvhost/writes/write_body.h"

namespace drvhost {
namespace {

// Arrays rather than pointers, because WriteTarget takes their lengths with sizeof, less one for
// the ending zero.
constexpr char kDevicePrefix[] = "/api/device/";
constexpr char kWriteSuffix[] = "/write";
constexpr char kWrites[] = "/api/writes";
constexpr long long kAuditDefault = 100;
constexpr long long kAuditLimit = 1000;

std::string Lower(std::string text) {
    // The cast to unsigned char is needed: tolower is undefined for a negative char, which a byte
    // above 127 can be.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Null means the header is absent, which callers tell apart from an empty one. The pointer goes
// into the request's own map.
const std::string* Header(const HttpRequest& request, const char* name) {
    const auto found = request.headers.find(name);
    return found == request.headers.end() ? nullptr : &found->second;
}

// The device a decoded path writes to: /api/device/<device>/write.
std::optional<std::string> WriteTarget(const std::string& path) {
    const std::size_t head = sizeof kDevicePrefix - 1;
    const std::size_t tail = sizeof kWriteSuffix - 1;
    // The head is 12 characters and the tail 6, so a path needs at least 19; this also keeps the
    // two from overlapping. /api/device/pump1/write has 23, which leaves 5 for "pump1".
    if (path.size() <= head + tail || path.compare(0, head, kDevicePrefix) != 0 ||
        path.compare(path.size() - tail, tail, kWriteSuffix) != 0) {
        return std::nullopt;
    }
    std::string device = path.substr(head, path.size() - head - tail);
    // A slash inside would mean more than one path level, so /api/device/a/b/write is no write
    // path.
    if (device.empty() || device.find('/') != std::string::npos) return std::nullopt;
    return device;
}

// "host[:port]" without the scheme's default port, in lower case.
std::string Authority(std::string hostPort, const std::string& scheme) {
    hostPort = Lower(std::move(hostPort));
    // The colon is part of the suffix, so with https "Plant:443" becomes "plant" while
    // "plant:8443" stays whole. With another scheme no port is dropped.
    const std::string defaultPort = scheme == "https" ? ":443" : scheme == "http" ? ":80" : "";
    if (!defaultPort.empty() && hostPort.size() > defaultPort.size() &&
        hostPort.compare(hostPort.size() - defaultPort.size(), defaultPort.size(), defaultPort) ==
            0) {
        hostPort.resize(hostPort.size() - defaultPort.size());
    }
    return hostPort;
}

// A browser names the page that sends a request in Origin; one of another
// host or port (or "null") is a site that borrows the browser's credentials.
bool ForeignOrigin(const HttpRequest& request) {
    const std::string* origin = Header(request, "origin");
    // Clients that are not browsers commonly send no Origin; they are judged by the other checks
    // alone.
    if (origin == nullptr) return false;
    const std::size_t colon = origin->find("://");
    const std::string* host = Header(request, "host");
    // "null" has no "://" and so counts as foreign, as does a request without a Host to compare
    // with.
    if (colon == std::string::npos || host == nullptr) return true;
    const std::string scheme = Lower(origin->substr(0, colon));
    const std::string authority = origin->substr(colon + 3);
    if (authority.empty() || authority.find('/') != std::string::npos) return true;
    return Authority(authority, scheme) != Authority(*host, scheme);
}

bool JsonContent(const HttpRequest& request) {
    const std::string* type = Header(request, "content-type");
    if (type == nullptr) return false;
    // "Application/JSON ; charset=utf-8" is cut at the semicolon, and the blank left at the end
    // goes in the next step. For a value of blanks only, npos + 1 is 0 and everything is erased.
    std::string media = Lower(type->substr(0, type->find(';')));
    media.erase(media.find_last_not_of(" \t") + 1);
    return media == "application/json";
}

HttpReply AnswerReply(int status, const WriteAnswer& answer) {
    HttpReply reply;
    reply.status = status;
    reply.body = WriteAnswerJson(answer) + "\n";
    return reply;
}

// The first check that fails gives the reply. Refusals made before the body is read do not reach
// port.submit; a body that was received does, even an unreadable one, as long as there is a
// submit.
HttpReply Submit(const HttpRequest& request, const std::string& device, const WriteCaller& caller,
                 const WritePort& port, std::int64_t nowMs) {
    if (!caller.secure) {
        return ErrorReply(403, "writes are taken only over TLS or from a loopback address");
    }
    if (caller.user.empty()) {
        return ErrorReply(403, "writes need a user of role operator: set the http users file");
    }
    if (caller.role != Role::kOperator) {
        return ErrorReply(403, "user " + caller.user + " may not write: the role is not operator");
    }
    if (ForeignOrigin(request)) {
        return ErrorReply(403, "a write from a page of another origin is refused");
    }
    if (!JsonContent(request)) {
        return ErrorReply(415, "a write's body is application/json");
    }
    if (!request.query.empty()) return ErrorReply(400, "this resource takes no query parameters");
    // No body means WriteBodyAllowance gave none. The headers tell which reply fits: 411 when no
    // usable length was announced, 413 when one was given but not accepted.
    if (!request.body) {
        if (Header(request, "transfer-encoding") != nullptr ||
            Header(request, "content-length") == nullptr) {
            HttpReply reply = ErrorReply(411, "a write's body is sent with a Content-Length");
            // The unread body may still be on its way, and on a kept connection its bytes would be
            // taken for the next request.
            reply.headers["Connection"] = "close";
            return reply;
        }
        HttpReply reply = ErrorReply(
            413, "a write's body is at most " + std::to_string(kWriteBodyLimit) + " bytes");
        reply.headers["Connection"] = "close";
        return reply;
    }
    WriteBodyReading reading = ReadWriteBody(*request.body);
    const bool unread = !reading.ask;
    // An unreadable body still becomes an ask, with the id and reason the reader gave, so that the
    // refusal can be audited.
    WriteAsk ask = unread ? WriteAsk{} : std::move(*reading.ask);
    if (unread) {
        ask.id = reading.id;
        ask.refusal = reading.reason;
    }
    // Set after the body has been taken over, so nothing in it can choose the channel, the user or
    // the device.
    ask.channel = "http";
    ask.user = caller.user;
    ask.device = device;
    // Without the writes there is nobody to audit it.
    if (unread && !port.submit) {
        return AnswerReply(400, RefusedAnswer(ask.id, device, ask.refusal, nowMs));
    }
    // An unread body is audited by the writes and answered 400 with their answer.
    const WriteAnswer answer = port.submit(ask);
    if (unread) return AnswerReply(400, answer);
    // The status only says whether the outcome is still to come: a final answer gets 200 even when
    // its outcome is "refused" or "failed".
    return AnswerReply(answer.outcome == "pending" ? 202 : 200, answer);
}

HttpReply AuditReply(const HttpRequest& request, const WritePort& port) {
    std::string reason;
    const auto query = ParseQuery(request.query, reason);
    if (!query) return ErrorReply(400, reason);
    long long limit = kAuditDefault;
    // Stays empty without a device parameter, which asks for the rows of all devices.
    std::string device;
    for (const auto& [name, value] : *query) {
        if (name == "limit") {
            // The digit check comes first to turn away signs and blanks such as "+5"; ParseInteger
            // then holds the range, so 0 and 1001 are refused.
            if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos ||
                !tools::ParseInteger(value, 1, kAuditLimit, limit)) {
                return ErrorReply(400, "parameter limit needs a whole number from 1 to " +
                                           std::to_string(kAuditLimit));
            }
        } else if (name == "device") {
            device = value;
        } else {
            return ErrorReply(400, "parameter " + name + " is not taken here");
        }
    }
    HttpReply reply;
    reply.body = AuditJson(port.audit(device, static_cast<std::size_t>(limit))) + "\n";
    return reply;
}

}  // namespace

std::optional<std::size_t> WriteBodyAllowance(const HttpRequest& request) {
    // With a Transfer-Encoding the Content-Length does not give the size of the body, so such a
    // request gets no allowance.
    if (request.method != "POST" || request.headers.count("transfer-encoding") != 0) return {};
    const auto length = request.headers.find("content-length");
    if (length == request.headers.end()) return {};
    long long bytes = 0;
    // At most six digits, leading zeros included: "0000010" is refused although its value is
    // small.
    if (length->second.empty() || length->second.size() > 6 ||
        length->second.find_first_not_of("0123456789") != std::string::npos ||
        !tools::ParseInteger(length->second, 0, kWriteBodyLimit, bytes)) {
        return {};
    }
    std::string reason;
    const std::optional<std::string> path = CheckPath(request.path, reason);
    if (!path || !WriteTarget(*path)) return {};
    // May be 0: an empty body that counts as received, unlike no allowance at all.
    return static_cast<std::size_t>(bytes);
}

std::optional<HttpReply> WriteRoute(const HttpRequest& request, const WriteCaller& caller,
                                    const WritePort& port, std::int64_t nowMs) {
    std::string reason;
    const std::optional<std::string> path = CheckPath(request.path, reason);
    if (!path) return std::nullopt;  // the router says why
    if (request.method == "POST") {
        const std::optional<std::string> device = WriteTarget(*path);
        if (!device) return std::nullopt;
        return Submit(request, *device, caller, port, nowMs);
    }
    if (request.method != "GET" && request.method != "HEAD") return std::nullopt;
    if (*path == kWrites) return AuditReply(request, port);
    const std::string prefix = std::string(kWrites) + "/";
    // "/api/writes/" with no id after it is left to the router. Whatever follows the prefix is the
    // id, further slashes included.
    if (path->size() <= prefix.size() || path->compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    if (!request.query.empty()) return ErrorReply(400, "this resource takes no query parameters");
    const std::optional<WriteAnswer> answer = port.find(path->substr(prefix.size()));
    if (!answer) return ErrorReply(404, "no write request with this id");
    return AnswerReply(200, *answer);
}

}  // namespace drvhost
