// drvhost's HTTP router and its checks of a request, fed any method, path,
// query and headers. The site, its snapshots and a history file (a temporary
// file with two hours of one member and a few alarm changes) are made once;
// the router only reads them, so each input's reply depends on it alone.
// Checked: the status is one of those the router documents, 405 exactly for
// a method other than GET and HEAD, every refusal's body is one line, and a
// reply of 200 comes only for a fixed route or an asset of the compiled-in
// table, byte for byte. The path and query checks are held to their own
// promises too.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/drvhost/store/history_fixture.h"
#include "tests/drvhost/web/web_state.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/temp_dir.h"
#include "tools/drvhost/pages/asset_table.h"
#include "tools/drvhost/store/history_reader.h"
#include "tools/drvhost/web/http_router.h"
#include "tools/drvhost/web/request_text.h"

namespace {

constexpr std::size_t kMaxHeaders = 8;
constexpr std::int64_t kStart = 1'700'000'040;  // a minute's start

// The state every input is routed against, with its history file.
struct Fixture {
    test_support::TempDir dir;  // outlives the reader
    std::unique_ptr<drvhost::HistoryReader> reader;
    drvhost::SiteState state = drvhost::TwoDeviceState();
    drvhost::MemberDescription members;

    Fixture() {
        const std::string path = dir / "history.db";
        {
            e2e::HistoryWriter writer(path);
            for (std::int64_t minute = 0; minute <= 120; ++minute) {
                if (minute == 5) {
                    writer.alarms.Stage({101, kStart + 300, true, 1, "u", "过压", "1", "", 3});
                    writer.alarms.Stage({102, kStart + 300, true, 2, "t", "t", "", "超温", 4});
                }
                const double volts = 220.0 + static_cast<double>(minute % 10);
                if (!writer.Cycle(101, kStart + minute * 60, {{"A路进线-A相电压", volts}})) {
                    fuzz::Fail("the history file could not be written");
                }
            }
        }
        reader = std::make_unique<drvhost::HistoryReader>(path);
        state.history = reader.get();
    }
};

bool IsNumber(const std::string& text) {
    return !text.empty() && text.size() <= 10 &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

// A decoded path that is ID after `prefix` and, optionally, one of `tails`.
bool IsIdRoute(const std::string& path, const std::string& prefix,
               std::initializer_list<const char*> tails) {
    if (path.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string rest = path.substr(prefix.size());
    const std::size_t slash = rest.find('/');
    if (!IsNumber(rest.substr(0, slash))) return false;
    if (slash == std::string::npos) return true;
    return std::any_of(tails.begin(), tails.end(),
                       [&](const char* tail) { return rest.substr(slash) == tail; });
}

bool IsRoute(const std::string& path) {
    return path == "/" || path == "/alarms" || path == "/metrics" || path == "/api/site" ||
           path == "/api/alarms" || IsIdRoute(path, "/device/", {}) ||
           IsIdRoute(path, "/history/", {}) ||
           IsIdRoute(path, "/api/device/", {"/document", "/history"});
}

bool IsTableAsset(const std::string& path, const std::string& body) {
    for (std::size_t k = 0; k < drvhost::kEmbeddedAssetCount; ++k) {
        const drvhost::EmbeddedAsset& asset = drvhost::kEmbeddedAssets[k];
        if (path == asset.path) {
            return body.size() == asset.size &&
                   std::memcmp(body.data(), asset.data, asset.size) == 0;
        }
    }
    return false;
}

bool HasEncodedSeparator(const std::string& raw) {
    std::string lower = raw;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("%2f") != std::string::npos || lower.find("%5c") != std::string::npos;
}

void CheckPathPromise(const std::string& raw) {
    std::string reason;
    const auto path = drvhost::CheckPath(raw, reason);
    if (!path) {
        fuzz::Check(!reason.empty() && reason.find('\n') == std::string::npos,
                    "a path refused without a one-line reason");
        return;
    }
    fuzz::Check(raw.size() <= drvhost::kMaxPathBytes, "a path over the limit passed");
    fuzz::Check(!HasEncodedSeparator(raw), "an encoded slash passed");
    fuzz::Check(!path->empty() && path->front() == '/', "a path not from the root passed");
    fuzz::Check(
        std::none_of(path->begin(), path->end(),
                     [](char c) { return c == '\\' || static_cast<unsigned char>(c) < 0x20; }),
        "a control character or backslash passed");
    const std::string padded = *path + "/";
    fuzz::Check(padded.find("/../") == std::string::npos && padded.find("/./") == std::string::npos,
                "a . or .. segment passed");
}

void CheckQueryPromise(const std::string& raw) {
    std::string reason;
    const auto query = drvhost::ParseQuery(raw, reason);
    if (!query) {
        fuzz::Check(!reason.empty(), "a query refused without a reason");
        return;
    }
    fuzz::Check(raw.size() <= drvhost::kMaxQueryBytes, "a query over the limit passed");
    fuzz::Check(query->size() <= drvhost::kMaxQueryParameters, "too many parameters passed");
    for (const auto& parameter : *query)
        fuzz::Check(!parameter.first.empty(), "an empty name passed");
}

void CheckReply(const drvhost::HttpRequest& request, const drvhost::HttpReply& reply) {
    const int status = reply.status;
    fuzz::Check(status == 200 || status == 400 || status == 404 || status == 405 || status == 413,
                "a status the router does not document");
    const bool readOnly = request.method == "GET" || request.method == "HEAD";
    fuzz::Check((status == 405) == !readOnly, "405 for GET or HEAD, or another method served");
    if (status == 405) {
        const auto allow = reply.headers.find("Allow");
        fuzz::Check(allow != reply.headers.end() && allow->second == "GET, HEAD",
                    "405 without Allow: GET, HEAD");
    }
    if (status >= 400) {
        const std::string& body = reply.body;
        fuzz::Check(body.size() >= 2 && body.back() == '\n' && body.find('\n') == body.size() - 1,
                    "a refusal whose body is not one line");
        return;
    }
    std::string reason;
    const auto path = drvhost::CheckPath(request.path, reason);
    fuzz::Check(path.has_value(), "200 for a path its check refuses");
    if (path->compare(0, 8, "/assets/") == 0) {
        fuzz::Check(IsTableAsset(*path, reply.body), "an asset served that is not in the table");
    } else {
        fuzz::Check(IsRoute(*path), "200 for a path outside the routes");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fixture;  // removes its folder when the process exits
    fuzz::ByteReader input(data, size);
    drvhost::HttpRequest request;
    request.method = input.TextUpTo('\n');
    request.path = input.TextUpTo('\n');
    request.query = input.TextUpTo('\n');
    // Headers as the server hands them over: "name: value", names in lower case.
    while (!input.Empty() && request.headers.size() < kMaxHeaders) {
        const std::string line = input.TextUpTo('\n');
        const std::size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        request.headers[name] = value;
    }
    CheckPathPromise(request.path);
    CheckQueryPromise(request.query);
    CheckReply(request, drvhost::Route(request, fixture.state, fixture.members));
    return 0;
}
