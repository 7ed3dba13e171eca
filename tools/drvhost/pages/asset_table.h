#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace drvhost {

// One asset compiled into drvhost (embedded_assets.cpp, generated at build
// time from tools/drvhost/web/assets/ and Debian's Chart.js).
struct EmbeddedAsset {
    const char* path;  // its URL path, such as /assets/site.js
    const unsigned char* data;
    std::size_t size;
};

extern const EmbeddedAsset kEmbeddedAssets[];
extern const std::size_t kEmbeddedAssetCount;

struct Asset {
    std::string_view body;
    const char* contentType;
};

// The asset served at a URL path; none when there is no such asset.
std::optional<Asset> FindAsset(std::string_view path);

// The content type that an asset's name ending gives.
const char* ContentTypeOf(std::string_view path);

}  // namespace drvhost
