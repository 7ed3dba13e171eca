#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace drvhost {

constexpr std::size_t kUsersFileLimit = 64 << 10;

// A password hashed with a crypt(3) setting (a hash or its method, cost and
// salt); none when the method cannot hash it.
using PasswordHasher = std::function<std::optional<std::string>(const std::string& password,
                                                                const std::string& setting)>;

// The system's crypt_r.
std::optional<std::string> CryptHash(const std::string& password, const std::string& setting);

// What a user may do: a viewer every GET, an operator writes besides.
enum class Role { kViewer, kOperator };

// A user name and password as an Authorization header gives them.
struct Credentials {
    std::string user;
    std::string password;
};

// The users of basic authentication: "user:hash" or "user:hash:role" lines,
// the hash a crypt(3) one of SHA-crypt ($5$, $6$), bcrypt ($2a$, $2b$, $2y$)
// or yescrypt ($y$), the role viewer (also without one) or operator; blank
// lines and lines starting with # are skipped. A password in clear and
// a weaker method (MD5's $1$, DES) are refused when the file is read.
class BasicAuth {
public:
    // Reads the file through the bounded reader; throws tools::UsageError
    // naming the file and the line at fault.
    static BasicAuth Load(const std::string& path);
    static BasicAuth Read(const std::string& text, const std::string& file,
                          PasswordHasher hasher = CryptHash);

    // The header's user and password; none when it is absent, not Basic,
    // not base64, has no colon or holds a NUL. Costs no hashing.
    static std::optional<Credentials> Parse(const std::optional<std::string>& authorization);

    // Always one hash check: against the user's hash, or against a dummy of
    // the file's highest cost for a user the file does not name, so that
    // the answer's time does not tell whether the user exists.
    bool Verify(const Credentials& credentials) const;

    // Parse, then Verify.
    bool Allows(const std::optional<std::string>& authorization) const;

    // The user's role; a viewer's for a user the file does not name.
    Role RoleOf(const std::string& user) const;

    // The dummy an unknown user is checked against.
    const std::string& DummyHash() const { return dummy_; }

private:
    std::map<std::string, std::string> hashes_;
    std::map<std::string, Role> roles_;
    std::string dummy_;
    PasswordHasher hasher_;
};

// The work one check against a hash takes, in microseconds on the machine it
// was measured on: comparable across methods, exact in order within one.
// None for a method the users file does not take.
std::optional<double> HashCost(const std::string& hash);

// Standard base64; none when the text is not.
std::optional<std::string> DecodeBase64(const std::string& text);
// Standard base64 of any bytes, with padding (a client's Authorization header).
std::string EncodeBase64(const std::string& bytes);

}  // namespace drvhost
