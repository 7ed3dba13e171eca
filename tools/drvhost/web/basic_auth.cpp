/*
 * Checks HTTP basic authentication against a file of users and their crypt hashes. Load reads the
 * file and hands its text to Read, which fills the map of hashes or throws on the first bad line.
 * Allows then decodes a request's header, looks the user up and hashes the given password for
 * comparison. It changes no member, and a header it cannot use gives false, not an exception.
 */
#include "tools/drvhost/web/basic_auth.h"

#include <crypt.h>

#include <algorithm>
#include <memory>

#include "tools/common/command_line.h"
#include "tools/drvhost/config/bounded_file.h"

namespace drvhost {
namespace {

// Gives a digit's value from 0 to 63, or -1 for a character outside the alphabet, '=' included,
// which the decoder handles itself.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Equal texts, compared in time that does not depend on where they differ.
bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        diff = static_cast<unsigned char>(diff | (a[k] ^ b[k]));
    }
    return diff == 0;
}

}  // namespace

// Each character adds six bits, and a byte is taken off as soon as eight are waiting. For "TWFu",
// T is 19 and W is 22, so `bits` is 19 * 64 + 22 = 1238; shifting out the four spare bits gives
// 77, the letter M. Empty text decodes to an empty string.
std::optional<std::string> DecodeBase64(const std::string& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '=') {
            if (k + 2 < text.size()) return std::nullopt;
            break;
        }
        const int value = Base64Value(text[k]);
        if (value < 0) return std::nullopt;
        // Bits already written out are never cleared. They move up and fall off the top, which is
        // well defined for an unsigned value.
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

BasicAuth BasicAuth::Read(const std::string& text, const std::string& file) {
    BasicAuth auth;
    std::size_t start = 0;
    int lineNumber = 0;
    while (start < text.size()) {
        // A last line without a newline ends at the end of the text; `start` then passes the size
        // and the loop stops.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Counted before blank lines and comments are skipped, so the number in a message is the
        // line's place in the file.
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        const std::string where = "users file " + file + ", line " + std::to_string(lineNumber);
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) {
            throw tools::UsageError(where + ": expected USER:HASH");
        }
        const std::string hash = line.substr(colon + 1);
        // A crypt hash starts with its method's "$id$"; anything else would
        // be a password in clear or a method too weak to take.
        if (hash.size() < 4 || hash.front() != '$') {
            throw tools::UsageError(where +
                                    ": the password must be a crypt hash such as bcrypt's "
                                    "$2b$..., never the password itself");
        }
        // When a user is named twice, the later line replaces the earlier one.
        auth.hashes_[line.substr(0, colon)] = hash;
    }
    if (auth.hashes_.empty()) throw tools::UsageError("users file " + file + ": names no user");
    return auth;
}

BasicAuth BasicAuth::Load(const std::string& path) {
    return Read(ReadBoundedFile(path, "users file", kUsersFileLimit).bytes, path);
}

bool BasicAuth::Allows(const std::optional<std::string>& authorization) const {
    if (!authorization || authorization->rfind("Basic ", 0) != 0) return false;
    const auto decoded = DecodeBase64(authorization->substr(6));
    if (!decoded) return false;
    // Split at the first colon, so a password may contain colons but a user name may not.
    const std::size_t colon = decoded->find(':');
    if (colon == std::string::npos) return false;
    const auto found = hashes_.find(decoded->substr(0, colon));
    if (found == hashes_.end()) return false;
    // crypt_r works in this buffer instead of a shared static one, so calls on different threads
    // do not disturb each other. make_unique zeroes it, as crypt_r needs before its first use, and
    // keeps the large structure off the stack.
    auto data = std::make_unique<crypt_data>();
    // The stored hash doubles as the setting, since it begins with the method and the salt; the
    // right password therefore reproduces the whole hash.
    const char* hashed =
        crypt_r(decoded->substr(colon + 1).c_str(), found->second.c_str(), data.get());
    // Depending on the library, crypt_r reports failure as null or as a text that starts with '*',
    // so both are ruled out before the comparison.
    return hashed != nullptr && hashed[0] != '*' && SameText(hashed, found->second);
}

}  // namespace drvhost
