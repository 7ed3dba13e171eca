#pragma once

#include <crypt.h>

#include <gtest/gtest.h>

#include <string>

#include "tools/drvhost/web/basic_auth.h"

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
    return "Basic " + EncodeBase64(credentials);
}

}  // namespace drvhost
