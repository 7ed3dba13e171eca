#pragma once

#include <string>

#include <yaml-cpp/yaml.h>

namespace drvhost {

// Where drvhost's HTTP server listens and how it is guarded.
struct HttpSettings {
    bool enabled = false;
    std::string address = "127.0.0.1";  // loopback unless one is given
    int port = 0;                       // 0: any free port, said at start
    std::string certFile;               // TLS with keyFile; absolute
    std::string keyFile;
    std::string usersFile;  // basic authentication: "user:bcrypt-hash" lines
};

// "[ADDR:]PORT" of --http. Throws tools::UsageError naming the option.
HttpSettings ParseHttpOption(const std::string& text);

// The site file's top-level "http" map: address, port, certFile, keyFile,
// usersFile; relative paths from `folder`. Throws the site file's errors.
HttpSettings ReadHttpSettings(const YAML::Node& map, const std::string& file,
                              const std::string& folder);

// True for addresses that only this machine reaches.
bool IsLoopbackAddress(const std::string& address);

}  // namespace drvhost
