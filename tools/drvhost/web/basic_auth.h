#pragma once

#include <map>
#include <optional>
#include <string>

namespace drvhost {

constexpr std::size_t kUsersFileLimit = 64 << 10;

// The users of basic authentication: "user:hash" lines, the hash a crypt(3)
// one (bcrypt "$2b$..."); blank lines and lines starting with # are skipped.
// A password in clear is refused when the file is read.
class BasicAuth {
public:
    // Reads the file through the bounded reader; throws tools::UsageError
    // naming the file and the line at fault.
    static BasicAuth Load(const std::string& path);
    static BasicAuth Read(const std::string& text, const std::string& file);

    // The "Authorization" header's value checked against the users, the
    // password through the system's crypt_r.
    bool Allows(const std::optional<std::string>& authorization) const;

private:
    std::map<std::string, std::string> hashes_;
};

// Standard base64; none when the text is not.
std::optional<std::string> DecodeBase64(const std::string& text);

}  // namespace drvhost
