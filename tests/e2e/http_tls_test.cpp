// drvhost's HTTPS server with keys of both types that openssl makes here:
// an RSA and an EC pair are served; a key of another pair or of the other
// type, and an encrypted key, are refused at start with one line naming the
// files, never a prompt.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/http_client.h"
#include "tests/e2e/http_host.h"
#include "tests/support/e2e_support.h"

namespace e2e {
namespace {

using std::chrono::seconds;

void MustRun(const std::string& command) {
    ChildProcess shell({"/bin/sh", "-c", command + " 2>&1"}, "/dev/null", "/dev/null");
    ASSERT_EQ(shell.Wait(seconds(60)), 0) << command;
}

// NAME.crt and NAME.key in `dir`, a self-signed pair of `type` (rsa, ec).
void MakePair(const TempDir& dir, const std::string& name, const std::string& type) {
    const std::string key = type == "rsa" ? "rsa:2048" : "ec -pkeyopt ec_paramgen_curve:P-256";
    MustRun("openssl req -x509 -newkey " + key + " -nodes -days 1 -subj /CN=" + name + " -keyout " +
            dir / (name + ".key") + " -out " + dir / (name + ".crt"));
}

TEST(HttpTls, KeysOfEitherTypeServeAndMismatchedOrEncryptedOnesAreRefused) {
    TempDir dir;
    MakePair(dir, "rsa", "rsa");
    MakePair(dir, "rsa2", "rsa");
    MakePair(dir, "ec", "ec");
    MustRun("openssl pkey -in " + dir / "rsa.key" + " -aes256 -passout pass:secret -out " +
            dir / "rsa-encrypted.key");
    MustRun("openssl pkey -in " + dir / "ec.key" + " -aes256 -passout pass:secret -out " +
            dir / "ec-encrypted.key");
    const struct {
        const char* cert;
        const char* key;
        std::string refusal;  // after "drvhost: http "; empty: served
    } kCases[] = {
        {"rsa.crt", "rsa.key", ""},
        {"ec.crt", "ec.key", ""},
        {"ec.crt", "rsa.key", "keyFile @/rsa.key does not match certFile @/ec.crt"},
        {"rsa.crt", "ec.key", "keyFile @/ec.key does not match certFile @/rsa.crt"},
        {"rsa.crt", "rsa2.key", "keyFile @/rsa2.key does not match certFile @/rsa.crt"},
        {"rsa.crt", "rsa-encrypted.key",
         "keyFile @/rsa-encrypted.key: holds an encrypted key; drvhost cannot ask for its "
         "passphrase"},
        {"ec.crt", "ec-encrypted.key",
         "keyFile @/ec-encrypted.key: holds an encrypted key; drvhost cannot ask for its "
         "passphrase"},
    };
    for (const auto& c : kCases) {
        const std::string http =
            std::string("  port: 0\n  certFile: ") + c.cert + "\n  keyFile: " + c.key + "\n";
        const std::string what = std::string(c.cert) + " with " + c.key;
        if (c.refusal.empty()) {
            HttpHost host(dir, http);
            ASSERT_NE(host.Port(), 0) << what << ": " << host.Err();
            const HttpAnswer answer =
                HttpGet(host.Port(), "/api/site", seconds(5), ConnectOptions{"127.0.0.1", true});
            EXPECT_EQ(answer.status, 200) << what << ": " << host.Err();
            continue;
        }
        // Standard input stays the test's: a prompt would wait on it.
        ChildProcess drvhost(HttpHostCommand(dir, http), dir / "host.out", dir / "host.err");
        EXPECT_EQ(drvhost.Wait(seconds(20)), 2) << what;
        EXPECT_EQ(ReadText(dir / "host.err"), "drvhost: http " + InDir(c.refusal, dir) + "\n")
            << what;
    }
}

}  // namespace
}  // namespace e2e
