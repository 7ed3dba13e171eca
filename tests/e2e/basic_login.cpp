/*
 * Makes login data for tests: a salted bcrypt hash of a password, and the HTTP header line that
 * sends user and password in Base64.
 */
#include "tests/e2e/basic_login.h"

#include <crypt.h>

#include <memory>

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace e2e {

std::string Bcrypt(const std::string& password) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // Cost 4 is bcrypt's lowest, which keeps tests quick; the null seed asks for a random salt.
    EXPECT_NE(crypt_gensalt_rn("$2b$", 4, nullptr, 0, salt, sizeof salt), nullptr);
    auto data = std::make_unique<crypt_data>();
    return crypt_r(password.c_str(), salt, data.get());
}

std::string BasicLine(const std::string& user, const std::string& password) {
    const std::string plain = user + ":" + password;
    // Four characters per three bytes begun, plus the closing NUL: 5 bytes need 9.
    std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                       reinterpret_cast<const unsigned char*>(plain.data()),
                                       static_cast<int>(plain.size()));
    encoded.resize(static_cast<std::size_t>(length));
    return "Authorization: Basic " + encoded + "\r\n";
}

}  // namespace e2e
