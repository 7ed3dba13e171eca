#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tools/drvhost/health/health_model.h"
#include "tools/drvhost/health/snapshot_store.h"

namespace drvhost {

class HistoryReader;
class MetricsCache;
class SiteJsonCache;

// A request as the router sees it: the method, the raw target's path and
// query (still percent-encoded) and the headers, names in lower case. The
// body is read only for a route that takes one (a write); else none.
struct HttpRequest {
    std::string method;
    std::string path;
    std::string query;
    std::map<std::string, std::string> headers;
    std::optional<std::string> body = std::nullopt;
};

struct HttpReply {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::map<std::string, std::string> headers;
};

// A one-line reason, as every refused request gets it.
HttpReply ErrorReply(int status, const std::string& reason);

// What a request is answered from: copies taken for it, so the router reads
// nothing that a line thread changes meanwhile.
struct SiteState {
    HealthSnapshot health;
    std::map<std::uint32_t, std::shared_ptr<const DeviceSnapshot>> snapshots;
    std::int64_t now = 0;  // wall seconds
    // The history file's read side, for plots and the alarm log; none
    // without --history. Its queries take a lock of their own.
    HistoryReader* history = nullptr;
    // What the server keeps of its replies between requests, each part made
    // once from a snapshot that never changes; none: made for each request.
    MetricsCache* metricsCache = nullptr;
    SiteJsonCache* siteCache = nullptr;
};

}  // namespace drvhost
