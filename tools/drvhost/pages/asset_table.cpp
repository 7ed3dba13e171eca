/*
 * Serves the compiled-in files by exact URL path, scanning the table from start to end, and picks
 * a content type from the path's ending alone.
 */
#include "tools/drvhost/pages/asset_table.h"

namespace drvhost {
namespace {

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

const char* ContentTypeOf(std::string_view path) {
    if (EndsWith(path, ".html")) return "text/html; charset=utf-8";
    if (EndsWith(path, ".css")) return "text/css; charset=utf-8";
    if (EndsWith(path, ".js")) return "text/javascript; charset=utf-8";
    return "application/octet-stream";
}

std::optional<Asset> FindAsset(std::string_view path) {
    for (std::size_t i = 0; i < kEmbeddedAssetCount; ++i) {
        const EmbeddedAsset& asset = kEmbeddedAssets[i];
        if (path != asset.path) continue;
        // A view of the embedded bytes, not a copy; they are part of the program, so it does not
        // expire.
        const std::string_view body(reinterpret_cast<const char*>(asset.data), asset.size);
        return Asset{body, ContentTypeOf(path)};
    }
    return std::nullopt;
}

}  // namespace drvhost
