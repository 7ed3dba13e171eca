// Basic authentication: passwords checked against SHA-crypt, bcrypt and
// yescrypt hashes through the system's crypt; a users file with a password
// in clear or a weaker hash is refused, and an unknown user costs a check.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "tests/drvhost/web/basic_credentials.h"
#include "tools/common/command_line.h"
#include "tools/drvhost/web/basic_auth.h"

namespace drvhost {
namespace {

using namespace std::string_literals;

TEST(BasicAuth, ChecksPasswordsAgainstTheirHashes) {
    // One user for each of the prefixes $2b$, $6$, $5$, $y$ and $2y$, after a comment line and an
    // empty line that reading has to pass over. The costs are low because every check runs the
    // real hash: bcrypt at 4, its least, and $5$ at 1000 rounds.
    const BasicAuth auth = BasicAuth::Read(
        "# operators\n\nops:" + HashOf("s3cret") + "\nview:" + HashOf("look", "$6$", 0) +
            "\nmeter:" + HashOf("watt", "$5$", 1000) + "\nyes:" + HashOf("scry", "$y$", 1) +
            "\nold:" + HashOf("blow", "$2y$", 4) + "\n",
        "users");
    // Rows go in as whole header values, so decoding, the split into user and password and the
    // hash check are tested together. "ops:look" offers view's password under another name, which
    // shows that the hash is picked by user. The s suffix on literals with \0 keeps the bytes
    // after the NUL; a plain literal would end there and test the right password.
    const struct {
        std::optional<std::string> header;
        bool allowed;
    } kCases[] = {
        {BasicHeader("ops:s3cret"), true},
        {BasicHeader("view:look"), true},
        {BasicHeader("meter:watt"), true},
        {BasicHeader("yes:scry"), true},
        {BasicHeader("old:blow"), true},
        {BasicHeader("ops:look"), false},
        {BasicHeader("ops:s3cret "), false},
        {BasicHeader("ops:s3cre"), false},
        // crypt reads C strings: the NUL would cut the password to the right one.
        {BasicHeader("ops:s3cret\0junk"s), false},
        {BasicHeader("view:look\0"s), false},
        {BasicHeader("ops\0:s3cret"s), false},
        {BasicHeader("nobody:s3cret"), false},
        {BasicHeader("ops"), false},
        {std::string("Basic !!!!"), false},
        {std::string("Bearer abc"), false},
        {std::nullopt, false},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(auth.Allows(c.header), c.allowed) << c.header.value_or("(none)");
    }
}

TEST(BasicAuth, RefusesFilesWithoutHashesOrWithWeakOnes) {
    // A valid line with its newline: placed before a bad line it moves the expected number to 2,
    // and with a comment line between them to 3, since comments count as lines too.
    const std::string good = "ops:" + HashOf("s3cret") + "\n";
    // Sixty characters: "$2b$04$", 22 of salt and 31 of checksum. So substr(0, 59) is one short,
    // and substr(7) drops method and cost so that a cost of 99, above bcrypt's highest of 31, can
    // be put in front.
    const std::string bcrypt = HashOf("x");
    // Count 0 writes no rounds field, so the salt starts at offset 3, right after "$6$", and a row
    // can insert "rounds=x$" there.
    const std::string sha512 = HashOf("x", "$6$", 0);
    const struct {
        std::string text;
        const char* message;
    } kCases[] = {
        {"ops:s3cret\n", "users file f, line 1: the password must be a crypt hash"},
        {"# none\n", "users file f: names no user"},
        {"\nops\n", "users file f, line 2: expected USER:HASH"},
        {good + "# old\nmd5:$1$saltsalt$qAEqF1Ya0bkYDkqiY0pie/\n",
         "users file f, line 3: MD5 ($1$) hashes are too weak"},
        {"des:abJnggxhB/yWI\n" + good, "users file f, line 1: the password must be a crypt hash"},
        {"bsdi:_J9..saltZ9D7TM5nzAs\n", "users file f, line 1: the password must be a crypt hash"},
        {"sun:$md5,rounds=5000$salt$$abcdefghijklmnopqrstuv\n",
         "users file f, line 1: hashes of $md5 are"},
        {"nt:$3$$8846f7eaee8fb117ad06bdd830b7586c\n", "users file f, line 1: hashes of $3$ are"},
        {"sha1:$sha1$40000$saltsalt$abcdefghijklmnopqrstuvwxyz12\n",
         "users file f, line 1: hashes of $sha1$ are"},
        {"scrypt:$7$CU..../....salt$abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG\n",
         "users file f, line 1: hashes of $7$ are"},
        {"gost:$gy$j9T$salt$abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG\n",
         "users file f, line 1: hashes of $gy$ are"},
        // Cut short, or a character more than the method writes.
        {good + "cut:" + bcrypt.substr(0, 59) + "\n",
         "users file f, line 2: the $2b$ hash is malformed"},
        {"long:" + sha512 + "x\n", "users file f, line 1: the $6$ hash is malformed"},
        {"cost:$2b$99$" + bcrypt.substr(7) + "\n",
         "users file f, line 1: the $2b$ hash is malformed"},
        {"rounds:$6$rounds=x$" + sha512.substr(3) + "\n",
         "users file f, line 1: the $6$ hash is malformed"},
        {"ops:" + bcrypt + "\0\n"s, "users file f, line 1: holds a NUL"},
        {"o\0ps:"s + bcrypt + "\n", "users file f, line 1: holds a NUL"},
    };
    for (const auto& c : kCases) {
        try {
            // The result is dropped because only the exception matters; a text that is accepted
            // reaches the failure below and the loop goes on with the next row.
            BasicAuth::Read(c.text, "f");
            ADD_FAILURE() << c.text;
        } catch (const tools::UsageError& error) {
            const std::string message = error.what();
            // rfind from position 0 can match only at the start, so a row may give just the
            // beginning of its message.
            EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
            // A hash is never shown: neither its salt nor its checksum.
            EXPECT_EQ(message.find("salt"), std::string::npos) << message;
            // Offset 7 skips "$2b$04$" and the next 22 characters are the salt of the bcrypt hash
            // that several rows build on; the hashes written out in the table have the word "salt"
            // in theirs instead.
            EXPECT_EQ(message.find(bcrypt.substr(7, 22)), std::string::npos) << message;
        }
    }
}

TEST(BasicAuth, ParsesOnlyWellFormedCredentials) {
    // No user means that the header must not parse, and the password is then not compared. The
    // split is at the first colon, so "ops:pass:with:colons" keeps its later colons in the
    // password, and "ops:" is well formed with an empty one.
    const struct {
        std::optional<std::string> header;
        std::optional<std::string> user;
        std::string password;
    } kCases[] = {
        {BasicHeader("ops:s3cret"), "ops", "s3cret"},
        {BasicHeader("ops:pass:with:colons"), "ops", "pass:with:colons"},
        {BasicHeader("ops:"), "ops", ""},
        {BasicHeader("ops:s3cret\0junk"s), std::nullopt, ""},
        {BasicHeader("o\0ps:s3cret"s), std::nullopt, ""},
        {BasicHeader("\0:x"s), std::nullopt, ""},
        {BasicHeader("ops"), std::nullopt, ""},
        {std::string("Basic b3Bz=mFi"), std::nullopt, ""},
        {std::string("basic b3BzOnMzY3JldA=="), std::nullopt, ""},
        {std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : kCases) {
        const auto credentials = BasicAuth::Parse(c.header);
        // Stops the test on a mismatch, because the lines below dereference both optionals and
        // rely on their being set together.
        ASSERT_EQ(credentials.has_value(), c.user.has_value()) << c.header.value_or("(none)");
        if (!credentials) continue;
        EXPECT_EQ(credentials->user, *c.user);
        EXPECT_EQ(credentials->password, c.password);
    }
    // The hash function refuses the NUL by itself too, without Parse before it. A full hash can
    // serve as the setting, as crypt takes the method, cost and salt from its front.
    EXPECT_FALSE(CryptHash("s3cret\0junk"s, HashOf("s3cret")));
}

// Every setting the hash seam was asked for, in order.
struct HashLog {
    // Held while a setting is appended. The test reads and clears the list without it, so it must
    // do that only when no check is running.
    std::mutex lock;
    std::vector<std::string> settings;
};

// Records the setting, then hands over to the real CryptHash, so results stay genuine. The log is
// captured by reference and has to outlive every BasicAuth given this hasher.
PasswordHasher LoggingHasher(HashLog& log) {
    return [&log](const std::string& password, const std::string& setting) {
        {
            // The inner block frees the lock before the slow hash starts, so checks on several
            // threads would not wait for one another.
            const std::lock_guard<std::mutex> hold(log.lock);
            log.settings.push_back(setting);
        }
        return CryptHash(password, setting);
    };
}

TEST(BasicAuth, ChecksAnUnknownUserAgainstADummyOfTheHighestCost) {
    const std::string cheap = HashOf("a", "$2b$", 4);
    // The costliest hash stands second of three in the file, so a dummy made from the first or the
    // last user would be noticed.
    const std::string costly = HashOf("b", "$2b$", 6);
    const std::string rounds = HashOf("c", "$6$", 1000);
    HashLog log;
    const BasicAuth auth = BasicAuth::Read("a:" + cheap + "\nb:" + costly + "\nc:" + rounds + "\n",
                                           "users", LoggingHasher(log));
    // The dummy was made at reading, from the costliest hash: its method,
    // cost and salt, but not its checksum.
    ASSERT_EQ(log.settings, std::vector<std::string>{costly});
    // "$2b$06$" is 7 characters and the salt 22, 29 together; what follows is the checksum, which
    // must differ, or b's password would match the dummy.
    EXPECT_EQ(auth.DummyHash().substr(0, 29), costly.substr(0, 29));
    EXPECT_NE(auth.DummyHash(), costly);
    EXPECT_EQ(HashCost(auth.DummyHash()), HashCost(costly));

    const struct {
        Credentials credentials;
        std::string checkedAgainst;
        bool allowed;
    } kCases[] = {
        {{"nobody", "b"}, auth.DummyHash(), false},
        {{"nobody", ""}, auth.DummyHash(), false},
        {{"B", "b"}, auth.DummyHash(), false},
        {{"a", "a"}, cheap, true},
        {{"a", "b"}, cheap, false},
        {{"b", "b"}, costly, true},
        {{"c", "x"}, rounds, false},
    };
    for (const auto& c : kCases) {
        // Drops the setting logged at reading and those of earlier rows, so that the comparison
        // below sees this check alone.
        log.settings.clear();
        EXPECT_EQ(auth.Verify(c.credentials), c.allowed) << c.credentials.user;
        // A list of exactly one element: Verify hashes once whether or not the user exists, with
        // the stored hash or the dummy as the setting.
        EXPECT_EQ(log.settings, std::vector<std::string>{c.checkedAgainst}) << c.credentials.user;
    }
}

TEST(BasicAuth, CostsHashesByMethodAndParameters) {
    // Costly hashes written from cheap ones: only their parameters are read.
    const std::string bcrypt = HashOf("x", "$2b$", 4);
    const std::string sha256 = HashOf("x", "$5$", 0);
    const std::string sha512 = HashOf("x", "$6$", 0);
    const std::string yescrypt = HashOf("x", "$y$", 0);  // $y$j9T$
    const auto bcryptAt = [&](const char* method, const char* cost) {
        // Offset 6 cuts "$2b$04" and keeps the "$" before the salt, so "$2a$" and "12" give
        // "$2a$12$" and the old salt and checksum.
        return method + std::string(cost) + bcrypt.substr(6);
    };
    const auto roundsOf = [](const std::string& hash, const char* rounds) {
        // Fits only hashes without a rounds field, which is why both SHA hashes above are made
        // with count 0: "$5$" and "1000" give "$5$rounds=1000$" and the rest.
        return hash.substr(0, 3) + "rounds=" + rounds + "$" + hash.substr(3);
    };
    const auto yescryptAt = [&](char logN) {
        // Replaces the one character after "$y$j": '7' turns "$y$j9T$" into "$y$j7T$".
        return "$y$j" + std::string(1, logN) + yescrypt.substr(5);
    };
    // Each one costlier than the one before.
    const std::string kRising[] = {
        roundsOf(sha256, "1000"),   bcryptAt("$2b$", "04"), sha512,
        roundsOf(sha256, "10000"),  yescryptAt('7'),        yescrypt,
        bcryptAt("$2b$", "10"),     yescryptAt('B'),        bcryptAt("$2a$", "12"),
        roundsOf(sha512, "999999"), bcryptAt("$2y$", "14"),
    };
    // Starting from zero makes the first cost positive too. The list mixes methods, so the costs
    // must share one scale: $6$ at its default of 5000 rounds lies between bcrypt at 4 and $5$ at
    // 10000.
    std::optional<double> before = 0.0;
    for (const auto& hash : kRising) {
        const auto cost = HashCost(hash);
        ASSERT_TRUE(cost) << hash.substr(0, 16);
        EXPECT_GT(*cost, *before) << hash.substr(0, 16);
        before = cost;
    }
    // Rounds are held to crypt's own bounds, and 5000 is the default.
    EXPECT_EQ(HashCost(roundsOf(sha512, "10")), HashCost(roundsOf(sha512, "1000")));
    EXPECT_EQ(HashCost(sha512), HashCost(roundsOf(sha512, "5000")));
    // A yescrypt hash with more parameters than the usual three is costed
    // as the default.
    EXPECT_EQ(HashCost("$y$j9T5$" + yescrypt.substr(7)), HashCost(yescrypt));
}

TEST(BasicAuth, DecodesBase64) {
    EXPECT_EQ(DecodeBase64("b3BzOnMzY3JldA=="), "ops:s3cret");
    EXPECT_EQ(DecodeBase64("YWJj"), "abc");
    // Three characters are no full group of four, and in the next line the padding stands inside
    // the group instead of at its end.
    EXPECT_FALSE(DecodeBase64("abc"));
    EXPECT_FALSE(DecodeBase64("a=bc"));
    // Every length of padding, and bytes past ASCII and a NUL, both ways.
    for (const std::string& bytes : {std::string(""), std::string("o"), std::string("op"),
                                     std::string("ops:s3cret"), std::string("\xff\0\x80", 3)}) {
        EXPECT_EQ(DecodeBase64(EncodeBase64(bytes)), bytes);
    }
    // Round trips alone would pass if both directions shared a mistake, so the text is pinned: 10
    // bytes are three full groups and one byte over, which makes 16 characters ending in "==".
    EXPECT_EQ(EncodeBase64("ops:s3cret"), "b3BzOnMzY3JldA==");
}

}  // namespace
}  // namespace drvhost
