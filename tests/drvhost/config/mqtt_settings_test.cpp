// The broker's settings: the URL, the settings file's "mqtt" member and the
// credentials file.
#include <json/reader.h>

#include <gtest/gtest.h>

#include "tests/support/e2e_support.h"
#include "tools/common/command_line.h"
#include "tools/drvhost/config/mqtt_settings.h"

namespace drvhost {
namespace {

Json::Value Parse(const std::string& text) {
    Json::Value root;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, root)) << text;
    return root;
}

TEST(MqttSettings, NothingNamedMeansNoPublishing) {
    EXPECT_FALSE(LoadMqttSettings(Parse(R"({"aoSetting": {}})"), "s.json", ""));
}

TEST(MqttSettings, UrlAndMembersAreTaken) {
    e2e::TempDir dir;
    e2e::WriteText(dir / "secret", "site7\nP@ss word\n");
    e2e::WriteText(dir / "settings.json", "");
    const auto settings = LoadMqttSettings(
        Parse(R"({"mqtt": {"url": "mqtts://broker.example:9883", "prefix": "plant/4",
                  "clientId": "gw-4", "qos": 0, "keepAlive": 15, "credentialsFile": "secret",
                  "caFile": "ca.pem", "certFile": "c.pem", "keyFile": "k.pem",
                  "outboxRows": 500, "outboxDays": 2, "inFlight": 5}})"),
        dir / "settings.json", "");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->Url(), "mqtts://broker.example:9883");
    EXPECT_TRUE(settings->tls);
    EXPECT_EQ(settings->prefix, "plant/4");
    EXPECT_EQ(settings->clientId, "gw-4");
    EXPECT_EQ(settings->qos, 0);
    EXPECT_EQ(settings->keepAliveSeconds, 15);
    EXPECT_EQ(settings->user, "site7");
    EXPECT_EQ(settings->password, "P@ss word");
    EXPECT_EQ(settings->caFile, dir / "ca.pem");  // beside the settings file
    EXPECT_EQ(settings->outboxRows, 500);
    EXPECT_EQ(settings->outboxAgeSeconds, 2 * 86400);
    EXPECT_EQ(settings->inFlight, 5);
}

TEST(MqttSettings, CommandLineUrlOverTheFile) {
    const auto settings = LoadMqttSettings(Parse(R"({"mqtt": {"url": "mqtt://a:1", "qos": 1}})"),
                                           "s.json", "mqtt://127.0.0.1");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->Url(), "mqtt://127.0.0.1:1883");
    EXPECT_EQ(settings->qos, 1);
}

TEST(MqttSettings, BadInputNamesTheFault) {
    const struct {
        const char* settings;
        const char* url;
        const char* message;
    } kCases[] = {
        {R"({"mqtt": 3})", "", "settings file s.json: mqtt must be an object"},
        {R"({"mqtt": {}})", "", "mqtt url must name the broker"},
        {"{}", "http://x", "--mqtt: \"http://x\" is not mqtt://HOST[:PORT]"},
        {"{}", "mqtt://x:0", "has no port from 1 to 65535"},
        {"{}", "mqtt://:1883", "names no host"},
        {"{}", "mqtt://user:pw@x:1", "--mqtt: a URL may not hold a user name or password"},
        {"{}", "mqtts://x", "caFile must name the broker's CA"},
        {R"({"mqtt": {"qos": 2}})", "mqtt://x", "qos must be a whole number from 0 to 1"},
        {R"({"mqtt": {"prefix": "a/#"}})", "mqtt://x", "prefix may not hold + or #"},
        {R"({"mqtt": {"retry": 1}})", "mqtt://x", "has an unknown key retry"},
        {R"({"mqtt": {"certFile": "c"}})", "mqtt://x", "certFile and keyFile go together"},
        {R"({"mqtt": {"outboxRows": 0}})", "mqtt://x", "outboxRows must be a whole number"},
        {R"({"mqtt": {"outboxDays": -1}})", "mqtt://x", "outboxDays must be a number of days"},
        {R"({"mqtt": {"credentialsFile": "/nonexistent/c"}})", "mqtt://x",
         "cannot read credentials file /nonexistent/c"},
    };
    for (const auto& test : kCases) {
        try {
            LoadMqttSettings(Parse(test.settings), "s.json", test.url);
            ADD_FAILURE() << test.settings << " " << test.url << " was taken";
        } catch (const tools::UsageError& error) {
            EXPECT_NE(std::string(error.what()).find(test.message), std::string::npos)
                << error.what();
            EXPECT_EQ(std::string(error.what()).find("pw@"), std::string::npos);
        }
    }
}

TEST(MqttSettings, MessagesNameTheFileTheyAreGiven) {
    const std::string where = "site file /s/site.yaml, line 9";
    const struct {
        const char* settings;
        const char* url;
        std::string message;
    } kCases[] = {
        {R"({"mqtt": {"qos": 2}})", "mqtt://x",
         where + ": mqtt qos must be a whole number from 0 to 1"},
        {R"({"mqtt": {"url": "http://x"}})", "",
         where + ": mqtt url: \"http://x\" is not mqtt://HOST[:PORT] or mqtts://HOST[:PORT]"},
        {R"({"mqtt": {"prefix": "a"}})", "",
         where + ": mqtt url must name the broker (or give --mqtt URL)"},
    };
    for (const auto& test : kCases) {
        try {
            LoadMqttSettings(Parse(test.settings), "/s/site.yaml", test.url, where);
            ADD_FAILURE() << test.settings << " was taken";
        } catch (const tools::UsageError& error) {
            EXPECT_EQ(error.what(), test.message);
        }
    }
}

}  // namespace
}  // namespace drvhost
