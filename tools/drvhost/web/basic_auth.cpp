/*
 * Checks basic authentication logins against a users file whose passwords are crypt hashes. Read
 * splits the text into lines, has HashCost recognise and price each hash, fills the maps of hashes
 * and roles, and last derives the dummy hash from the costliest one. For a request, Parse turns
 * the header into credentials without hashing; Verify then hashes the password with the stored
 * hash as the setting and compares the two texts. Verify relies on Read having set the dummy and
 * the hasher.
 */
#include "tools/drvhost/web/basic_auth.h"

#include <crypt.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "tools/common/command_line.h"
#include "tools/drvhost/config/bounded_file.h"

namespace drvhost {
namespace {

// crypt(3)'s alphabet: a hash's salt and checksum are written in it.
constexpr char kCryptDigits[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// A character's place in the alphabet, 0 to 63, or -1: '.' gives 0, 'A' gives 12. strchr also
// finds the terminating NUL, so NUL has to be ruled out separately.
int CryptDigit(char c) {
    const char* at = std::strchr(kCryptDigits, c);
    return c != '\0' && at != nullptr ? static_cast<int>(at - kCryptDigits) : -1;
}

// False for an empty text too, so an empty salt or parameter field refuses the hash.
bool AllCryptDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return CryptDigit(c) >= 0; });
}

// The -1 covers '=' as well, which is why DecodeBase64 handles padding before it asks for a value.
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
        // OR keeps each bit that differed once, so the loop needs no early exit.
        diff = static_cast<unsigned char>(diff | (a[k] ^ b[k]));
    }
    return diff == 0;
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Microseconds of one check, measured with libxcrypt 4.4 on an x86-64 core:
// bcrypt per 2^cost, SHA-crypt per round, yescrypt per N * r.
constexpr double kBcryptUnit = 56.3;
// At the default 5000 rounds this prices a $5$ hash at 2050 us; the constant below makes it 1500
// for $6$.
constexpr double kSha256Round = 0.41;
constexpr double kSha512Round = 0.30;
constexpr double kYescryptUnit = 0.1655;

// "$2b$12$" + 22 digits of salt + 31 of checksum.
std::optional<double> BcryptCost(const std::string& hash) {
    // The size is tested first, so that the fixed positions 4 to 6 exist when they are read.
    // HashCost has already matched the first four characters.
    if (hash.size() != 60 || hash[6] != '$' || !AllCryptDigits(hash.substr(7))) return {};
    if (!std::isdigit(static_cast<unsigned char>(hash[4])) ||
        !std::isdigit(static_cast<unsigned char>(hash[5]))) {
        return {};
    }
    const int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
    if (cost < 4 || cost > 31) return {};
    // The work doubles with each step of the cost: 56.3 * 2^12 is about 230600 us, or 0.23 s, for
    // cost 12.
    return std::ldexp(kBcryptUnit, cost);
}

// "$6$[rounds=N$]salt$checksum"; rounds default to 5000 and are held to
// [1000, 999999999] as crypt does.
std::optional<double> ShaCryptCost(const std::string& hash, std::size_t checksumSize,
                                   double perRound) {
    std::string rest = hash.substr(3);
    double rounds = 5000;
    if (StartsWith(rest, "rounds=")) {
        const std::size_t end = rest.find('$');
        // Without a closing '$' the digits come out empty and the hash is refused, so `end` is a
        // real position when `rest` is cut below.
        const std::string digits = rest.substr(7, end == std::string::npos ? 0 : end - 7);
        // One to nine digits and nothing else: stod then neither throws nor stops half-way.
        if (digits.empty() || digits.size() > 9 ||
            !std::all_of(digits.begin(), digits.end(),
                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
            return {};
        }
        rounds = std::clamp(std::stod(digits), 1000.0, 999999999.0);
        rest = rest.substr(end + 1);
    }
    const std::size_t dollar = rest.find('$');
    // The salt has 1 to 16 characters; a longer one is refused, not shortened.
    if (dollar == std::string::npos || dollar == 0 || dollar > 16) return {};
    const std::string salt = rest.substr(0, dollar);
    const std::string checksum = rest.substr(dollar + 1);
    if (!AllCryptDigits(salt) || checksum.size() != checksumSize || !AllCryptDigits(checksum)) {
        return {};
    }
    return rounds * perRound;
}

// "$y$params$salt$checksum". The usual parameters are three digits: the
// flavour, log2 N and r; others (parallelism, a time factor) are costed as
// the default N 4096, r 32.
std::optional<double> YescryptCost(const std::string& hash) {
    const std::size_t paramsEnd = hash.find('$', 3);
    // npos is passed on without a second search: npos + 1 would wrap to 0 and search from the
    // start.
    const std::size_t saltEnd =
        paramsEnd == std::string::npos ? paramsEnd : hash.find('$', paramsEnd + 1);
    if (saltEnd == std::string::npos) return {};
    const std::string params = hash.substr(3, paramsEnd - 3);
    const std::string salt = hash.substr(paramsEnd + 1, saltEnd - paramsEnd - 1);
    const std::string checksum = hash.substr(saltEnd + 1);
    if (!AllCryptDigits(params) || !AllCryptDigits(salt) || checksum.size() != 43 ||
        !AllCryptDigits(checksum)) {
        return {};
    }
    double n = 4096;
    double r = 32;
    // For "j9T", '9' is digit 11, so N is 2^12 = 4096, and 'T' is digit 31, so r is 32; 4096 * 32
    // * 0.1655 is about 21700 us. A digit of 47 or more leaves the defaults standing.
    if (params.size() == 3 && params[0] == 'j' && CryptDigit(params[1]) < 47 &&
        CryptDigit(params[2]) < 47) {
        n = std::ldexp(1.0, CryptDigit(params[1]) + 1);
        r = CryptDigit(params[2]) + 1;
    }
    return n * r * kYescryptUnit;
}

// Why a hash is refused: a password in clear, a method too weak or unknown.
std::string RefusalOf(const std::string& hash) {
    if (hash.empty() || hash.front() != '$') {
        return "the password must be a crypt hash of SHA-crypt ($5$, $6$), bcrypt ($2b$) or "
               "yescrypt ($y$), never the password itself nor a DES hash";
    }
    // The method's id, and no more of the hash: "$1$", "$md5".
    std::string method = "$";
    // Stops at the first character that is not alphanumeric, and after eight, which bounds how
    // much of a pasted text the message can show.
    for (std::size_t k = 1;
         k < hash.size() && k <= 8 && std::isalnum(static_cast<unsigned char>(hash[k])); ++k) {
        method += hash[k];
    }
    if (hash.size() > method.size() && hash[method.size()] == '$') method += '$';
    if (method == "$1$") {
        return "MD5 ($1$) hashes are too weak; make a SHA-crypt, bcrypt or yescrypt one";
    }
    // HashCost takes these methods, and Read asks for a refusal only when it gave no cost, so the
    // fault lies in the rest of the hash.
    if (method == "$2a$" || method == "$2b$" || method == "$2y$" || method == "$5$" ||
        method == "$6$" || method == "$y$") {
        return "the " + method + " hash is malformed (cut short, or a character too many)";
    }
    return "hashes of " + method +
           " are not taken; make a SHA-crypt ($5$, $6$), bcrypt ($2b$) "
           "or yescrypt ($y$) one";
}

std::string RandomPassword() {
    std::random_device device;
    std::string out;
    // The device's values span the whole of unsigned int, a multiple of 64, so the remainder
    // favours no digit. No NUL can occur, which CryptHash would refuse.
    for (int k = 0; k < 24; ++k) out += kCryptDigits[device() % 64];
    return out;
}

}  // namespace

// Chooses by prefix alone and leaves the rest of the format to the helpers. At six bits a digit, a
// SHA-256 checksum takes 43 digits and a SHA-512 one 86.
std::optional<double> HashCost(const std::string& hash) {
    if (StartsWith(hash, "$2a$") || StartsWith(hash, "$2b$") || StartsWith(hash, "$2y$")) {
        return BcryptCost(hash);
    }
    if (StartsWith(hash, "$5$")) return ShaCryptCost(hash, 43, kSha256Round);
    if (StartsWith(hash, "$6$")) return ShaCryptCost(hash, 86, kSha512Round);
    if (StartsWith(hash, "$y$")) return YescryptCost(hash);
    return {};
}

std::optional<std::string> CryptHash(const std::string& password, const std::string& setting) {
    // crypt_r reads C strings: a NUL would cut the password short.
    if (password.find('\0') != std::string::npos) return {};
    // make_unique zeroes the structure, as crypt_r needs before its first use, and keeps its many
    // kilobytes off the stack.
    auto data = std::make_unique<crypt_data>();
    const char* hashed = crypt_r(password.c_str(), setting.c_str(), data.get());
    // Failure may come as null or as a text starting with '*', which must not be taken for a hash.
    if (hashed == nullptr || hashed[0] == '*') return {};
    return std::string(hashed);
}

std::optional<std::string> DecodeBase64(const std::string& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '=') {
            // Padding may start only at one of the last two places.
            if (k + 2 < text.size()) return std::nullopt;
            break;
        }
        const int value = Base64Value(text[k]);
        if (value < 0) return std::nullopt;
        // "TWE=": T and W (19, 22) make 12 bits, whose top 8 give 'M'; the 4 left over and E (4)
        // make 10, which give 'a'. Used bits stay in the word until they shift out, hence the mask
        // below.
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

std::string EncodeBase64(const std::string& bytes) {
    // Four characters for each started group of three bytes, and one for the NUL that
    // EVP_EncodeBlock appends: 4 bytes need 8 + 1. The returned length leaves the NUL out, so the
    // resize drops it.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

BasicAuth BasicAuth::Read(const std::string& text, const std::string& file, PasswordHasher hasher) {
    BasicAuth auth;
    auth.hasher_ = std::move(hasher);
    std::size_t start = 0;
    int lineNumber = 0;
    // Below what a hash can cost, so the first user's hash is taken; on a tie the earlier line
    // stays.
    double highest = -1;
    std::string costliest;
    std::string costliestWhere;
    while (start < text.size()) {
        // A last line without a newline ends at the text's end; `start` then passes size() and
        // ends the loop.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Counted before blank and comment lines are skipped, so that messages give the line's
        // real place in the file.
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        const std::string where = "users file " + file + ", line " + std::to_string(lineNumber);
        if (line.find('\0') != std::string::npos) throw tools::UsageError(where + ": holds a NUL");
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) {
            throw tools::UsageError(where + ": expected USER:HASH");
        }
        // A crypt hash holds no colon: one more starts the role.
        std::string hash = line.substr(colon + 1);
        Role role = Role::kViewer;
        const std::size_t roleColon = hash.find(':');
        // "ann:HASH" is a viewer, but "ann:HASH:" has an empty role and is refused.
        if (roleColon != std::string::npos) {
            const std::string roleText = hash.substr(roleColon + 1);
            hash.resize(roleColon);
            if (roleText == "operator") {
                role = Role::kOperator;
            } else if (roleText != "viewer") {
                // Quoted only when short: the line may hold a hash pasted there.
                std::string message = where + ": the role";
                if (roleText.size() <= 16) message += " \"" + tools::VisibleText(roleText) + "\"";
                message += " is neither viewer nor operator";
                throw tools::UsageError(message);
            }
        }
        // Must follow the cutting of the role, since the helpers check the checksum's exact
        // length.
        const std::optional<double> cost = HashCost(hash);
        if (!cost) throw tools::UsageError(where + ": " + RefusalOf(hash));
        if (*cost > highest) {
            highest = *cost;
            costliest = hash;
            costliestWhere = where;
        }
        // A user named twice keeps the later line's hash and role; both maps are written together,
        // so they hold the same users.
        auth.hashes_[line.substr(0, colon)] = hash;
        auth.roles_[line.substr(0, colon)] = role;
    }
    if (auth.hashes_.empty()) throw tools::UsageError("users file " + file + ": names no user");
    // The dummy takes the costliest hash's method, cost and salt, so that a
    // check against it does the work of the slowest user's check.
    const auto dummy = auth.hasher_(RandomPassword(), costliest);
    // This also shows, while the file is being read, whether the hasher can handle the costliest
    // hash at all.
    if (!dummy) {
        throw tools::UsageError(costliestWhere + ": the system's crypt cannot check this hash");
    }
    auth.dummy_ = *dummy;
    return auth;
}

BasicAuth BasicAuth::Load(const std::string& path) {
    return Read(ReadBoundedFile(path, "users file", kUsersFileLimit).bytes, path);
}

std::optional<Credentials> BasicAuth::Parse(const std::optional<std::string>& authorization) {
    if (!authorization || authorization->rfind("Basic ", 0) != 0) return std::nullopt;
    const auto decoded = DecodeBase64(authorization->substr(6));
    if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
    // Split at the first colon, as Read splits its lines: "ann:a:b" is user ann with password
    // "a:b".
    const std::size_t colon = decoded->find(':');
    if (colon == std::string::npos) return std::nullopt;
    return Credentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

bool BasicAuth::Verify(const Credentials& credentials) const {
    const auto found = hashes_.find(credentials.user);
    const bool known = found != hashes_.end();
    const std::string& hash = known ? found->second : dummy_;
    // crypt takes method, cost and salt from the front of the stored hash, so the right password
    // yields the same text again. An early return for an unknown user before this call would show
    // in the time taken.
    const auto hashed = hasher_(credentials.password, hash);
    const bool same = hashed.has_value() && SameText(*hashed, hash);
    // A match with the dummy still lets nobody in.
    return known && same;
}

Role BasicAuth::RoleOf(const std::string& user) const {
    const auto found = roles_.find(user);
    return found == roles_.end() ? Role::kViewer : found->second;
}

bool BasicAuth::Allows(const std::optional<std::string>& authorization) const {
    const auto credentials = Parse(authorization);
    return credentials.has_value() && Verify(*credentials);
}

}  // namespace drvhost
