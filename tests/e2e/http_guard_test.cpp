// drvhost's HTTP server with the site file's http map: HTTPS from a
// certificate and key, basic authentication from a users file of bcrypt
// hashes, and the warning when basic authentication goes without TLS on an
// address other than loopback.
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/basic_login.h"
#include "tests/e2e/http_client.h"
#include "tests/support/e2e_support.h"
#include "tests/support/test_pki.h"

namespace e2e {
namespace {

using std::chrono::seconds;

// drvhost on the simulator with `http` as the site file's http map; the port
// it says, or 0.
struct GuardedHost {
    // The `http` text is spliced in under "http:", so its lines must come indented and end in a
    // newline. A start that fails does not throw: port stays 0, and the tests assert on it and
    // print err.
    GuardedHost(const TempDir& dir, const std::string& http) {
        WriteText(dir / "site.yaml", "http:\n" + http +
                                         "lines:\n  - port: simulate\n    devices:\n"
                                         "      - plugin: " +
                                         std::string(QK_PLUGIN_PATH) +
                                         "\n        slave: 1\n        dataId: 7\n");
        host = std::make_unique<ChildProcess>(
            std::vector<std::string>{QK_DRVHOST_PATH, "--site", dir / "site.yaml"},
            dir / "host.out", dir / "host.err");
        WaitUntil(
            [&] {
                // err ends up as the text of the poll that saw the port, so anything drvhost
                // writes later is not in it. The checks for a warning therefore cover what was
                // said up to then.
                err = ReadText(dir / "host.err");
                const std::optional<int> serving = ServingPort(err);
                if (!serving) return false;
                port = *serving;
                return true;
            },
            seconds(20));
    }
    // Waits for the exit as well, so drvhost has had its chance to stop before the test's TempDir,
    // declared earlier, is destroyed.
    ~GuardedHost() {
        host->Signal(SIGTERM);
        host->Wait(seconds(20));
    }
    std::unique_ptr<ChildProcess> host;
    std::string err;
    int port = 0;
};

TEST(HttpGuard, HttpsWithBasicAuthentication) {
    TempDir dir;
    const test_support::TestPki pki = test_support::MakeTestPki();
    WriteText(dir / "web.crt", pki.cert);
    WriteText(dir / "web.key", pki.key);
    // The comment line checks that the users file may hold one beside its entries.
    WriteText(dir / "users", "# who may look\nops:" + Bcrypt("s3cret") + "\n");
    // Port 0 lets the system choose a free one, which is why the real number has to be read from
    // standard error.
    GuardedHost host(dir,
                     "  port: 0\n  certFile: web.crt\n  keyFile: web.key\n  usersFile: users\n");
    ASSERT_NE(host.port, 0) << host.err;
    // Passwords travel inside TLS here, so the warning that the next test expects must be absent.
    EXPECT_EQ(host.err.find("warning"), std::string::npos) << host.err;

    const ConnectOptions tls{"127.0.0.1", true};
    const HttpAnswer refused = HttpGet(host.port, "/api/site", seconds(5), tls);
    // No credentials were sent, so the reply has to carry the challenge that makes a browser ask
    // for them.
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(HeaderOf(refused, "WWW-Authenticate"), "Basic realm=\"drvhost\", charset=\"UTF-8\"");
    EXPECT_EQ(HttpGet(host.port, "/api/site", seconds(5), tls, BasicLine("ops", "wrong")).status,
              401);
    const HttpAnswer allowed =
        HttpGet(host.port, "/api/site", seconds(5), tls, BasicLine("ops", "s3cret"));
    EXPECT_EQ(allowed.status, 200);
    // 7 is the dataId GuardedHost writes into the site file, so this is the real page and not just
    // a 200.
    EXPECT_NE(allowed.body.find("\"dataId\":7"), std::string::npos) << allowed.body;

    // Plain HTTP on the TLS port gets no page.
    const HttpAnswer plain = HttpGet(host.port, "/api/site", seconds(5));
    // Any outcome but a page will do: an error status passes, and so does a connection closed
    // without an HTTP reply, which Read reports as status 0.
    EXPECT_NE(plain.status, 200);
}

TEST(HttpGuard, BasicAuthenticationWithoutTlsOffLoopbackIsWarnedOf) {
    TempDir dir;
    WriteText(dir / "users", "ops:" + Bcrypt("s3cret") + "\n");
    GuardedHost host(dir, "  address: 0.0.0.0\n  port: 0\n  usersFile: users\n");
    ASSERT_NE(host.port, 0) << host.err;
    EXPECT_NE(host.err.find("drvhost: warning: http basic authentication without TLS on 0.0.0.0: "
                            "passwords cross the network in clear; set certFile and keyFile\n"),
              std::string::npos)
        << host.err;
    // The warning does not stop the server, and authentication is still enforced, on /metrics as
    // well.
    EXPECT_EQ(HttpGet(host.port, "/metrics").status, 401);
}

TEST(HttpGuard, UsersFileWithAPasswordInClearIsRefused) {
    TempDir dir;
    WriteText(dir / "users", "ops:s3cret\n");
    WriteText(dir / "site.yaml",
              "http:\n  port: 0\n  usersFile: users\n"
              "lines:\n  - port: simulate\n    devices:\n"
              "      - plugin: " +
                  std::string(QK_PLUGIN_PATH) + "\n        slave: 1\n        dataId: 7\n");
    // Started directly because this drvhost is expected to exit by itself; GuardedHost would spend
    // its 20 seconds waiting for a port.
    ChildProcess host({QK_DRVHOST_PATH, "--site", dir / "site.yaml"}, dir / "host.out",
                      dir / "host.err");
    EXPECT_EQ(host.Wait(seconds(30)), 2);
    // Compares the whole of standard error, so an extra line fails the test, as would a message
    // that repeated the password. The full path shows that the bare name "users" was resolved to
    // the site file's directory.
    EXPECT_EQ(ReadText(dir / "host.err"),
              "drvhost: users file " + dir / "users" +
                  ", line 1: the password must be a crypt hash of SHA-crypt ($5$, $6$), bcrypt "
                  "($2b$) or yescrypt ($y$), never the password itself nor a DES hash\n");
}

}  // namespace
}  // namespace e2e
