/*
 * Maps a request path to the name of an embedded file and answers with a copy of that file, or
 * with nothing when either is unknown. One HTML file stands for all numeric IDs of its kind.
 */
#include "tools/drvhost/pages/page_routes.h"

#include "tools/drvhost/pages/asset_table.h"

namespace drvhost {
namespace {

// The number after a prefix such as /device/, as the rest of the path.
bool IsIdPage(const std::string& path, const std::string& prefix) {
    if (path.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string id = path.substr(prefix.size());
    // Ten digits hold the largest 32-bit id, 4294967295. "/device/" and "/device/12/x" both fail
    // here.
    return !id.empty() && id.size() <= 10 &&
           id.find_first_not_of("0123456789") == std::string::npos;
}

std::string PageFile(const std::string& path) {
    if (path == "/") return "/assets/site.html";
    if (path == "/alarms") return "/assets/alarms.html";
    if (IsIdPage(path, "/device/")) return "/assets/device.html";
    if (IsIdPage(path, "/history/")) return "/assets/history.html";
    // Passed on unchecked: an unknown name finds no asset in PageAt and gives none.
    if (path.compare(0, 8, "/assets/") == 0) return path;
    return "";
}

}  // namespace

std::optional<PageReply> PageAt(const std::string& path) {
    const std::string file = PageFile(path);
    if (file.empty()) return std::nullopt;
    const auto asset = FindAsset(file);
    if (!asset) return std::nullopt;
    return PageReply{200, asset->contentType, std::string(asset->body)};
}

bool PageTakesQuery(const std::string& path) {
    return path == "/alarms" || IsIdPage(path, "/history/");
}

}  // namespace drvhost
