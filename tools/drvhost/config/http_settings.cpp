#include "tools/drvhost/config/http_settings.h"

#include <filesystem>

#include "tools/common/command_line.h"
#include "tools/drvhost/config/listen_text.h"
#include "tools/drvhost/config/site_fields.h"

namespace drvhost {
namespace {

bool ParsePort(const std::string& text, int& port) {
    long long value = 0;
    if (!tools::ParseInteger(text, 0, 65535, value)) return false;
    port = static_cast<int>(value);
    return true;
}

std::string FromFolder(const std::string& path, const std::string& folder) {
    // Empty means not given and must stay so; joined, it would become the folder itself. An
    // absolute path replaces the folder when joined.
    if (path.empty()) return path;
    return (std::filesystem::path(folder) / path).lexically_normal().string();
}

}  // namespace

HttpSettings ParseHttpOption(const std::string& text) {
    HttpSettings settings;
    settings.enabled = true;
    const ListenText split = SplitListenText(text);
    if (split.address) {
        settings.address = *split.address;
        if (settings.address.empty()) {
            throw tools::UsageError("--http " + text + ": the address before the port is empty");
        }
    }
    if (!ParsePort(split.port, settings.port)) {
        throw tools::UsageError("--http " + text + ": expected [ADDR:]PORT, PORT from 0 to 65535");
    }
    return settings;
}

HttpSettings ReadHttpSettings(const YAML::Node& map, const std::string& file,
                              const std::string& folder) {
    if (!map.IsMap()) ThrowSiteError(file, FileLine(map), "key \"http\": needs a map");
    const SiteFields fields(map, file, "http",
                            {"address", "port", "certFile", "keyFile", "usersFile"});
    HttpSettings settings;
    settings.enabled = true;
    settings.address = fields.Scalar("address").value_or(settings.address);
    settings.port = static_cast<int>(fields.RequiredInteger("port", 0, 65535));
    settings.certFile = FromFolder(fields.Scalar("certFile").value_or(""), folder);
    settings.keyFile = FromFolder(fields.Scalar("keyFile").value_or(""), folder);
    settings.usersFile = FromFolder(fields.Scalar("usersFile").value_or(""), folder);
    if (settings.certFile.empty() != settings.keyFile.empty()) {
        // The error points at the key that was given, since that one has a line in the file.
        fields.Fail(settings.certFile.empty() ? "keyFile" : "certFile",
                    "TLS needs both certFile and keyFile");
    }
    return settings;
}

bool IsLoopbackAddress(const std::string& address) {
    return address == "localhost" || address == "::1" || address.rfind("127.", 0) == 0;
}

}  // namespace drvhost
