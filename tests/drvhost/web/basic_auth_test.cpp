// Basic authentication: passwords checked against bcrypt hashes through the
// system's crypt; a users file with a password in clear is refused.
#include <crypt.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "tools/common/command_line.h"
#include "tools/drvhost/web/basic_auth.h"

namespace drvhost {
namespace {

std::string Bcrypt(const std::string& password) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // Cost 4 is the lowest bcrypt takes and keeps the tests quick. With no random bytes given, the
    // library draws the salt itself, so the same password hashes differently on each call and no
    // test may compare hashes as text.
    EXPECT_NE(crypt_gensalt_rn("$2b$", 4, nullptr, 0, salt, sizeof salt), nullptr);
    // crypt_r needs the structure zeroed before its first use. Its result points into this
    // structure, and the returned string copies it in time.
    crypt_data data{};
    return crypt_r(password.c_str(), salt, &data);
}

std::string Basic(const std::string& credentials) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t k = 0; k < credentials.size(); k += 3) {
        // Past the end of the text a byte counts as zero, which fills up the last group.
        const auto byte = [&](std::size_t at) {
            return at < credentials.size() ? static_cast<unsigned char>(credentials[at]) : 0u;
        };
        // Three bytes become 24 bits and then four digits of six bits: "ops" is 0x6F7073 and gives
        // "b3Bz".
        const unsigned bits = byte(k) << 16 | byte(k + 1) << 8 | byte(k + 2);
        const std::size_t count = std::min<std::size_t>(3, credentials.size() - k);
        out += kDigits[(bits >> 18) & 63];
        out += kDigits[(bits >> 12) & 63];
        // A last group of one byte ends in two '=', one of two bytes in a single '='.
        out += count > 1 ? kDigits[(bits >> 6) & 63] : '=';
        out += count > 2 ? kDigits[bits & 63] : '=';
    }
    return "Basic " + out;
}

TEST(BasicAuth, ChecksPasswordsAgainstTheirHashes) {
    const BasicAuth auth = BasicAuth::Read(
        "# operators\n\nops:" + Bcrypt("s3cret") + "\nview:" + Bcrypt("look") + "\n", "users");
    // The refusals include another user's password, a blank after the right one, and credentials
    // without a colon.
    const struct {
        std::optional<std::string> header;
        bool allowed;
    } kCases[] = {
        {Basic("ops:s3cret"), true},
        {Basic("view:look"), true},
        {Basic("ops:look"), false},
        {Basic("ops:s3cret "), false},
        {Basic("nobody:s3cret"), false},
        {Basic("ops"), false},
        {std::string("Basic !!!!"), false},
        {std::string("Bearer abc"), false},
        {std::nullopt, false},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(auth.Allows(c.header), c.allowed) << c.header.value_or("(none)");
    }
}

TEST(BasicAuth, RefusesFilesWithoutHashes) {
    const struct {
        const char* text;
        const char* message;
    } kCases[] = {
        {"ops:s3cret\n", "users file f, line 1: the password must be a crypt hash"},
        {"# none\n", "users file f: names no user"},
        {"\nops\n", "users file f, line 2: expected USER:HASH"},
    };
    for (const auto& c : kCases) {
        try {
            BasicAuth::Read(c.text, "f");
            ADD_FAILURE() << c.text;
        } catch (const tools::UsageError& error) {
            EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
        }
    }
}

TEST(BasicAuth, DecodesBase64) {
    EXPECT_EQ(DecodeBase64("b3BzOnMzY3JldA=="), "ops:s3cret");
    EXPECT_EQ(DecodeBase64("YWJj"), "abc");
    // Three digits are no whole group of four, and padding may stand only at the end.
    EXPECT_FALSE(DecodeBase64("abc"));
    EXPECT_FALSE(DecodeBase64("a=bc"));
}

}  // namespace
}  // namespace drvhost
