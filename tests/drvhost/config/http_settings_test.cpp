// Where the HTTP server listens: --http [ADDR:]PORT and the site file's http
// map, with their faults named.
#include <gtest/gtest.h>

#include "tests/support/e2e_support.h"
#include "tools/common/command_line.h"
#include "tools/drvhost/config/http_settings.h"
#include "tools/drvhost/config/site_file.h"

namespace drvhost {
namespace {

// Checks the two ways to say where the HTTP server listens: the --http text, read by
// ParseHttpOption, and the http map of a site file, read by LoadSiteFile. Both give an enabled
// flag, an address and a port, and both refuse bad input with a UsageError.
TEST(HttpSettings, OptionTakesAddressAndPort) {
    // A bare port means loopback, and port 0 is taken. Brackets keep the colons of an IPv6 address
    // apart from the one before the port. An empty address, as in ":80", is refused rather than
    // replaced by the default.
    const struct {
        const char* text;
        const char* address;  // null: refused
        int port;
    } kCases[] = {
        {"8080", "127.0.0.1", 8080}, {"0", "127.0.0.1", 0},      {"0.0.0.0:9100", "0.0.0.0", 9100},
        {"[::1]:9100", "::1", 9100}, {"65536", nullptr, 0},      {"web", nullptr, 0},
        {":80", nullptr, 0},         {"127.0.0.1:", nullptr, 0},
    };
    for (const auto& c : kCases) {
        if (c.address == nullptr) {
            EXPECT_THROW(ParseHttpOption(c.text), tools::UsageError) << c.text;
            continue;
        }
        const HttpSettings settings = ParseHttpOption(c.text);
        EXPECT_TRUE(settings.enabled) << c.text;
        EXPECT_EQ(settings.address, c.address) << c.text;
        EXPECT_EQ(settings.port, c.port) << c.text;
    }
    EXPECT_TRUE(IsLoopbackAddress("127.0.0.1"));
    EXPECT_TRUE(IsLoopbackAddress("::1"));
    EXPECT_FALSE(IsLoopbackAddress("0.0.0.0"));
}

TEST(HttpSettings, SiteFileMapWithItsFaultsNamed) {
    e2e::TempDir dir;
    // A valid rest of the file, so that http is the only part that can be at fault. It goes after
    // the http text, whose line numbers therefore start at 1.
    const std::string lines =
        "lines:\n  - port: simulate\n    devices:\n      - plugin: " + std::string(QK_PLUGIN_PATH) +
        "\n        slave: 1\n        dataId: 1\n";
    const std::string site = dir / "site.yaml";
    e2e::WriteText(site,
                   "http:\n  port: 8443\n  certFile: web.crt\n  keyFile: keys/web.key\n"
                   "  usersFile: users\nmembers: m.yaml\n" +
                       lines);
    const SiteConfig config = LoadSiteFile(site);
    EXPECT_TRUE(config.http.enabled);
    EXPECT_EQ(config.http.address, "127.0.0.1");
    EXPECT_EQ(config.http.port, 8443);
    EXPECT_EQ(config.http.certFile, dir / "web.crt");
    // Relative names are taken from the site file's folder. The files are not created here, so
    // loading must not need them to exist.
    EXPECT_EQ(config.http.keyFile, dir / "keys/web.key");
    EXPECT_EQ(config.http.usersFile, dir / "users");
    EXPECT_EQ(config.members, dir / "m.yaml");

    e2e::WriteText(site, lines);
    EXPECT_FALSE(LoadSiteFile(site).http.enabled);

    const struct {
        const char* http;
        const char* message;
    } kFaults[] = {
        {"http:\n  address: 0.0.0.0\n", "line 2: key \"port\" is missing"},
        {"http:\n  port: 70000\n", "line 2: key \"port\""},
        {"http:\n  port: 80\n  certFile: a.crt\n", "line 3: key \"certFile\": TLS needs both"},
        {"http:\n  port: 80\n  colour: red\n", "line 3: "},
        {"http: 8080\n", "line 1: key \"http\": needs a map"},
    };
    for (const auto& c : kFaults) {
        e2e::WriteText(site, c.http + lines);
        try {
            LoadSiteFile(site);
            ADD_FAILURE() << c.http;
        } catch (const tools::UsageError& error) {
            const std::string expected = "site file " + site + ", " + c.message;
            // Only the start is compared, so a message may go on after the part given in the
            // table.
            EXPECT_EQ(std::string(error.what()).substr(0, expected.size()), expected)
                << error.what();
        }
    }
}

}  // namespace
}  // namespace drvhost
