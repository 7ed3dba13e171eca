// Where the Modbus server listens (--modbus-server and the site file's
// modbusServer map) and the unit id of each device, with the faults named.
#include <gtest/gtest.h>

#include "tests/support/e2e_support.h"
#include "tools/common/command_line.h"
#include "tools/drvhost/config/modbus_server_settings.h"
#include "tools/drvhost/config/site_file.h"
#include "tools/drvhost/config/unit_ids.h"

namespace drvhost {
namespace {

TEST(ModbusServerSettings, OptionTakesAddressAndPort) {
    // A bare number is a port on 127.0.0.1. Brackets keep an IPv6 address's own colons apart from
    // the one before the port, and are not part of the address kept. Port 0 is accepted, while
    // 65536 is one past the largest a port can be.
    const struct {
        const char* text;
        const char* address;  // null: refused
        int port;
    } kCases[] = {
        {"1502", "127.0.0.1", 1502}, {"0", "127.0.0.1", 0},      {"0.0.0.0:502", "0.0.0.0", 502},
        {"[::1]:1502", "::1", 1502}, {"65536", nullptr, 0},      {"modbus", nullptr, 0},
        {":502", nullptr, 0},        {"127.0.0.1:", nullptr, 0}, {"a b:502", nullptr, 0},
    };
    for (const auto& c : kCases) {
        // A refused text yields no settings, so the case ends once the throw is seen.
        if (c.address == nullptr) {
            EXPECT_THROW(ParseModbusServerOption(c.text), tools::UsageError) << c.text;
            continue;
        }
        const ModbusServerSettings settings = ParseModbusServerOption(c.text);
        EXPECT_TRUE(settings.enabled) << c.text;
        EXPECT_EQ(settings.address, c.address) << c.text;
        EXPECT_EQ(settings.port, c.port) << c.text;
    }
}

// Writes a two-device site file, loads it, and checks either the unit ids worked out from it or
// the text of the fault raised.
class SiteUnits : public ::testing::Test {
protected:
    // A site of two lines with the devices' maps given, one a line.
    SiteConfig Load(const std::string& first, const std::string& second,
                    const std::string& server = "") {
        e2e::WriteText(
            site_,
            server + "lines:\n  - port: simulate\n    devices:\n      - {plugin: " + plugin_ +
                ", " + first + "}\n  - port: simulate\n    devices:\n      - {plugin: " + plugin_ +
                ", " + second + "}\n");
        return LoadSiteFile(site_);
    }

    // The fault's text after the file's name.
    std::string Fault(const SiteConfig& site) {
        // Only SiteUnitIds runs inside the try; a fault from Load is thrown while the argument is
        // being made and fails the test instead of being returned. An empty result means no fault.
        try {
            SiteUnitIds(site);
        } catch (const tools::UsageError& error) {
            const std::string prefix = "site file " + site_ + ", ";
            const std::string text = error.what();
            EXPECT_EQ(text.substr(0, prefix.size()), prefix);
            // The min keeps substr within range when a message is shorter than the prefix, so the
            // test reports a mismatch rather than an out_of_range exception.
            return text.substr(std::min(prefix.size(), text.size()));
        }
        return "";
    }

    // dir_ must stay declared before site_, whose initializer uses it. Each Load overwrites the
    // same file.
    e2e::TempDir dir_;
    std::string site_ = dir_ / "site.yaml";
    std::string plugin_ = QK_PLUGIN_PATH;
};

TEST_F(SiteUnits, SlaveAddressUnlessGivenOrShared) {
    // Ids come back in the order of the devices in the file.
    EXPECT_EQ(SiteUnitIds(Load("slave: 3, dataId: 1", "slave: 4, dataId: 2")),
              (std::vector<int>{3, 4}));
    EXPECT_EQ(SiteUnitIds(Load("slave: 1, dataId: 1, unit: 9", "slave: 1, dataId: 2, unit: 10")),
              (std::vector<int>{9, 10}));
    // One slave address on two lines: the one given a unit frees the other's.
    EXPECT_EQ(SiteUnitIds(Load("slave: 1, dataId: 1, unit: 20", "slave: 1, dataId: 2, unit: 1")),
              (std::vector<int>{20, 1}));
    // A unit on the second device alone is not enough: the first would fall back to slave 1, which
    // both lines use, so the fault names the first device's line.
    EXPECT_EQ(Fault(Load("slave: 1, dataId: 1", "slave: 1, dataId: 2, unit: 5")),
              "line 4: key \"unit\" is missing: slave 1 is on more than one line, so the Modbus "
              "server needs a unit id for each");
    // The second device has no unit and falls back to its slave address 4, which the first was
    // given as its unit. The fault is placed at the later device and points back to the earlier.
    EXPECT_EQ(Fault(Load("slave: 1, dataId: 1, unit: 4", "slave: 4, dataId: 2")),
              "line 7: unit 4 is already the Modbus server's unit of the device at line 4");
}

TEST_F(SiteUnits, SiteFileKeysAndTheirFaults) {
    const SiteConfig site = Load("slave: 1, dataId: 1", "slave: 2, dataId: 2",
                                 "modbusServer:\n  address: 0.0.0.0\n  port: 1502\n"
                                 "  idleTimeout: 5\n");
    EXPECT_TRUE(site.modbusServer.enabled);
    EXPECT_EQ(site.modbusServer.address, "0.0.0.0");
    EXPECT_EQ(site.modbusServer.port, 1502);
    EXPECT_EQ(site.modbusServer.idleSeconds, 5);
    EXPECT_FALSE(Load("slave: 1, dataId: 1", "slave: 2, dataId: 2").modbusServer.enabled);
    // The map above names neither key, so these are the defaults: no writes and no writers.
    EXPECT_FALSE(site.modbusServer.writes);
    EXPECT_TRUE(site.modbusServer.writers.empty());
    const SiteConfig writing =
        Load("slave: 1, dataId: 1", "slave: 2, dataId: 2",
             "modbusServer:\n  port: 1502\n  writes: true\n"
             "  writers: [192.0.2.7, \"::ffff:192.0.2.8\", \"2001:DB8:0::7\"]\n");
    EXPECT_TRUE(writing.modbusServer.writes);
    // Writers are kept in one normal form: an IPv4 address mapped into IPv6 becomes plain IPv4,
    // and an IPv6 address is put in lower case with its zeros shortened.
    EXPECT_EQ(writing.modbusServer.writers,
              (std::vector<std::string>{"192.0.2.7", "192.0.2.8", "2001:db8::7"}));

    const struct {
        const char* server;
        const char* first;
        const char* message;
    } kFaults[] = {
        {"modbusServer:\n  address: 0.0.0.0\n", "slave: 1, dataId: 1",
         "line 2: key \"port\" is missing"},
        {"modbusServer:\n  port: 70000\n", "slave: 1, dataId: 1", "line 2: key \"port\""},
        {"modbusServer:\n  port: 502\n  writes: true\n", "slave: 1, dataId: 1", "line 3: "},
        {"modbusServer:\n  port: 502\n  writes: yes\n", "slave: 1, dataId: 1",
         "line 3: key \"writes\": yes is not true or false"},
        {"modbusServer:\n  port: 502\n  writes: true\n  writers: [host.example]\n",
         "slave: 1, dataId: 1", "line 4: key \"writers\": \"host.example\" is no IP address"},
        {"modbusServer:\n  port: 502\n  writers: 192.0.2.7\n", "slave: 1, dataId: 1",
         "line 3: key \"writers\": needs a list"},
        {"modbusServer: 502\n", "slave: 1, dataId: 1", "line 1: key \"modbusServer\": needs a map"},
        {"", "slave: 1, dataId: 1, unit: 248", "line 4: key \"unit\""},
        {"", "slave: 1, dataId: 1, unit: 0", "line 4: key \"unit\""},
    };
    for (const auto& c : kFaults) {
        try {
            Load(c.first, "slave: 2, dataId: 2", c.server);
            // Reached only if Load accepts the text. Even the unit range is checked on loading,
            // since SiteUnitIds is not called here.
            ADD_FAILURE() << c.server << c.first;
        } catch (const tools::UsageError& error) {
            const std::string expected = "site file " + site_ + ", " + c.message;
            EXPECT_EQ(std::string(error.what()).substr(0, expected.size()), expected)
                << error.what();
        }
    }
}

}  // namespace
}  // namespace drvhost
