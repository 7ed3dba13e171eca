#pragma once

#include <crypt.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace drvhost {

// A crypt hash of the password by the method `prefix` ("$2b$", "$6$", "$y$")
// at `count` (its cost or rounds; 0 for the method's default).
inline std::string HashOf(const std::string& password, const char* prefix = "$2b$",
                          unsigned long count = 4) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    EXPECT_NE(crypt_gensalt_rn(prefix, count, nullptr, 0, salt, sizeof salt), nullptr) << prefix;
    crypt_data data{};
    const char* hashed = crypt_r(password.c_str(), salt, &data);
    EXPECT_NE(hashed, nullptr);
    return hashed == nullptr ? std::string() : std::string(hashed);
}

// An Authorization header of basic authentication for "user:password".
inline std::string BasicHeader(const std::string& credentials) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t k = 0; k < credentials.size(); k += 3) {
        const auto byte = [&](std::size_t at) {
            return at < credentials.size() ? static_cast<unsigned char>(credentials[at]) : 0u;
        };
        const unsigned bits = byte(k) << 16 | byte(k + 1) << 8 | byte(k + 2);
        const std::size_t count = std::min<std::size_t>(3, credentials.size() - k);
        out += kDigits[(bits >> 18) & 63];
        out += kDigits[(bits >> 12) & 63];
        out += count > 1 ? kDigits[(bits >> 6) & 63] : '=';
        out += count > 2 ? kDigits[bits & 63] : '=';
    }
    return "Basic " + out;
}

}  // namespace drvhost
