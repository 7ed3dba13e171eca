// The broker's settings: the URL, the settings file's "mqtt" member, the
// prefix and client id, the credentials file and the TLS files.
#include <sys/stat.h>

#include <json/reader.h>

#include <gtest/gtest.h>

#include "tests/support/e2e_support.h"
#include "tests/support/test_pki.h"
#include "tools/common/command_line.h"
#include "tools/drvhost/config/mqtt_settings.h"
#include "tools/drvhost/config/site_mqtt.h"

namespace drvhost {
namespace {

// Checks LoadMqttSettings, which joins the mqtt member of a JSON root with a URL from the command
// line and gives settings, gives nothing, or throws a UsageError. Tests build the root with Parse,
// put credentials and TLS files in a TempDir, and look at the result directly or let Refusal turn
// the outcome into text. The path passed beside the root gives the folder for relative file names
// and, unless other words are passed, the name used in messages. Parse marks bad JSON as a failure
// but still returns its root, so the test goes on.
Json::Value Parse(const std::string& text) {
    Json::Value root;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, root)) << text;
    return root;
}

// The --mqtt options of a table's case: none for "".
std::vector<std::string> Given(const char* url) {
    if (*url == '\0') return {};
    return {url};
}

TEST(MqttSettings, NothingNamedMeansNoPublishing) {
    EXPECT_FALSE(LoadMqttSettings(Parse(R"({"aoSetting": {}})"), "s.json", {}));
}

// A file only its owner may read.
void WriteSecret(const std::string& path, const std::string& text) {
    e2e::WriteText(path, text);
    // The mode is set outright, so the umask plays no part and no warning about readable secrets
    // gets into tests of other things. A failed ASSERT leaves only this helper; the calling test
    // runs on.
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
}

// ca.pem, c.pem and k.pem in `dir`: a CA, a certificate and its key.
void WriteTlsFiles(const e2e::TempDir& dir) {
    const test_support::TestPki pki = test_support::MakeTestPki();
    e2e::WriteText(dir / "ca.pem", pki.caCert);
    e2e::WriteText(dir / "c.pem", pki.cert);
    // Only the key is a secret. The certificates are written with whatever mode the umask leaves.
    WriteSecret(dir / "k.pem", pki.key);
}

// What LoadMqttSettings refused with, or "taken".
std::string Refusal(const Json::Value& root, const std::string& path,
                    std::vector<std::string>* said = nullptr) {
    try {
        LoadMqttSettings(root, path, {}, "", [&](const std::string& line) {
            if (said != nullptr) said->push_back(line);
        });
        return "taken";
    } catch (const tools::UsageError& error) {
        return error.what();
    }
}

TEST(MqttSettings, UrlAndMembersAreTaken) {
    e2e::TempDir dir;
    WriteSecret(dir / "secret", "site7\nP@ss word\n");
    WriteTlsFiles(dir);
    e2e::WriteText(dir / "settings.json", "");
    const auto settings = LoadMqttSettings(
        Parse(R"({"mqtt": {"url": "mqtts://broker.example:9883", "prefix": "plant/4",
                  "clientId": "gw-4", "qos": 0, "keepAlive": 15, "credentialsFile": "secret",
                  "caFile": "ca.pem", "certFile": "c.pem", "keyFile": "k.pem",
                  "outboxRows": 500, "outboxDays": 2, "inFlight": 5, "healthInterval": 86400}})"),
        dir / "settings.json", {});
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
    EXPECT_EQ(settings->certFile, dir / "c.pem");
    EXPECT_EQ(settings->keyFile, dir / "k.pem");
    EXPECT_EQ(settings->outboxRows, 500);
    EXPECT_EQ(settings->outboxAgeSeconds, 2 * 86400);
    EXPECT_EQ(settings->inFlight, 5);
    EXPECT_EQ(settings->healthIntervalSeconds, 86400);
}

TEST(MqttSettings, CommandLineUrlOverTheFile) {
    const auto settings = LoadMqttSettings(Parse(R"({"mqtt": {"url": "mqtt://a:1", "qos": 1}})"),
                                           "s.json", {"mqtt://127.0.0.1"});
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->Url(), "mqtt://127.0.0.1:1883");
    EXPECT_EQ(settings->qos, 1);
    EXPECT_EQ(settings->healthIntervalSeconds, 60);  // the default
    EXPECT_EQ(settings->deadbandPercent, 1);
    EXPECT_EQ(settings->heartbeatSeconds, 60);
    EXPECT_FALSE(settings->document);
}

TEST(MqttSettings, PointsBandHeartbeatAndDocumentAreTaken) {
    const auto settings = LoadMqttSettings(
        Parse(R"({"mqtt": {"deadbandPercent": 2.5, "heartbeat": 300, "document": true}})"),
        "s.json", {"mqtt://x"});
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->deadbandPercent, 2.5);
    EXPECT_EQ(settings->heartbeatSeconds, 300);
    EXPECT_TRUE(settings->document);
    // 0: every change is sent.
    EXPECT_EQ(LoadMqttSettings(Parse(R"({"mqtt": {"deadbandPercent": 0}})"), "s.json", {"mqtt://x"})
                  ->deadbandPercent,
              0);
    // The site file's broker map gives them as plain YAML scalars.
    Json::Value site(Json::objectValue);
    site["mqtt"] = SiteMqttMap(YAML::Load("deadbandPercent: 0.5\nheartbeat: 120\ndocument: true\n"
                                          "url: mqtt://x\n"),
                               1, "site.yaml");
    const auto fromSite = LoadMqttSettings(site, "site.yaml", {}, "site file site.yaml");
    ASSERT_TRUE(fromSite);
    EXPECT_EQ(fromSite->deadbandPercent, 0.5);
    EXPECT_EQ(fromSite->heartbeatSeconds, 120);
    EXPECT_TRUE(fromSite->document);
    site["mqtt"] = SiteMqttMap(YAML::Load("document: yes\nurl: mqtt://x\n"), 1, "site.yaml");
    try {
        LoadMqttSettings(site, "site.yaml", {}, "site file site.yaml");
        ADD_FAILURE() << "document: yes was taken";
    } catch (const tools::UsageError& error) {
        EXPECT_STREQ(error.what(), "site file site.yaml: mqtt document must be true or false");
    }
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
        {R"({"mqtt": {"inFlight": 18446744073709551615}})", "mqtt://x",
         "inFlight must be a whole number from 1 to 1000"},
        {R"({"mqtt": {"healthInterval": 0}})", "mqtt://x",
         "healthInterval must be a whole number from 1 to 86400"},
        {R"({"mqtt": {"healthInterval": 86401}})", "mqtt://x",
         "healthInterval must be a whole number from 1 to 86400"},
        {R"({"mqtt": {"healthInterval": 1.5}})", "mqtt://x",
         "healthInterval must be a whole number from 1 to 86400"},
        {R"({"mqtt": {"deadbandPercent": -1}})", "mqtt://x",
         "settings file s.json: mqtt deadbandPercent must be a number from 0 to 100"},
        {R"({"mqtt": {"deadbandPercent": 100.5}})", "mqtt://x",
         "deadbandPercent must be a number from 0 to 100"},
        {R"({"mqtt": {"deadbandPercent": "1"}})", "mqtt://x",
         "deadbandPercent must be a number from 0 to 100"},
        {R"({"mqtt": {"heartbeat": 0}})", "mqtt://x",
         "heartbeat must be a whole number from 1 to 86400"},
        {R"({"mqtt": {"heartbeat": 86401}})", "mqtt://x",
         "heartbeat must be a whole number from 1 to 86400"},
        {R"({"mqtt": {"document": "yes"}})", "mqtt://x", "document must be true or false"},
        {R"({"mqtt": {"document": 1}})", "mqtt://x", "document must be true or false"},
        {R"({"mqtt": {"prefix": "a/#"}})", "mqtt://x", "prefix may not hold + or #"},
        {R"({"mqtt": {"retry": 1}})", "mqtt://x", "has an unknown key retry"},
        {R"({"mqtt": {"certFile": "c"}})", "mqtt://x", "certFile and keyFile go together"},
        {R"({"mqtt": {"outboxRows": 0}})", "mqtt://x", "outboxRows must be a whole number"},
        {R"({"mqtt": {"outboxDays": -1}})", "mqtt://x", "outboxDays must be a number of days"},
        {R"({"mqtt": {"credentialsFile": "/nonexistent/c"}})", "mqtt://x",
         "credentials file /nonexistent/c: does not exist"},
    };
    for (const auto& test : kCases) {
        try {
            LoadMqttSettings(Parse(test.settings), "s.json", Given(test.url));
            ADD_FAILURE() << test.settings << " " << test.url << " was taken";
        } catch (const tools::UsageError& error) {
            EXPECT_NE(std::string(error.what()).find(test.message), std::string::npos)
                << error.what();
            EXPECT_EQ(std::string(error.what()).find("pw@"), std::string::npos);
        }
    }
}

// A bad entry of a list is named by its place, the file's or --mqtt's.
TEST(MqttSettings, BadListEntriesAreNamedByTheirPlace) {
    const struct {
        const char* settings;
        std::vector<std::string> urls;
        const char* message;
    } kCases[] = {
        {R"({"mqtt": {"url": []}})", {}, "settings file s.json: mqtt url must name at least one"},
        {R"({"mqtt": {"url": ["mqtt://a", 3]}})",
         {},
         "settings file s.json: mqtt url entry 2 must be a text"},
        {R"({"mqtt": {"url": ["mqtt://a", ""]}})",
         {},
         "settings file s.json: mqtt url entry 2 must be a text"},
        {R"({"mqtt": {"url": ["mqtt://a", ["mqtt://b"]]}})",
         {},
         "settings file s.json: mqtt url entry 2 must be a text"},
        {R"({"mqtt": {"url": ["http://a", "mqtt://b"]}})",
         {},
         "settings file s.json: mqtt url entry 1: \"http://a\" is not mqtt://HOST[:PORT]"},
        {"{}",
         {"mqtt://a", "mqtt://b:0"},
         "--mqtt entry 2: \"mqtt://b:0\" has no port from 1 to 65535"},
        {"{}",
         {"mqtt://a", "mqtt://u:pw@b"},
         "--mqtt entry 2: a URL may not hold a user name or password"},
        {"{}",
         {"mqtt://a", "mqtt://b", "mqtt://a:1883/"},
         "--mqtt entry 3: \"mqtt://a:1883/\" names the broker of entry 1 again"},
        {"{}",
         {"mqtt://a", "mqtts://b"},
         "settings file s.json: mqtt caFile must name the broker's CA for mqtts://"},
    };
    for (const auto& test : kCases) {
        try {
            LoadMqttSettings(Parse(test.settings), "s.json", test.urls);
            ADD_FAILURE() << test.settings << " was taken";
        } catch (const tools::UsageError& error) {
            EXPECT_EQ(std::string(error.what()).rfind(test.message, 0), 0u) << error.what();
            EXPECT_EQ(std::string(error.what()).find("pw@"), std::string::npos);
        }
    }
}

// The CA file is TLS to every broker of the list; each keeps its port.
TEST(MqttSettings, TlsFilesGoToEveryBrokerOfTheList) {
    e2e::TempDir dir;
    WriteTlsFiles(dir);
    WriteSecret(dir / "secret", "site7\npw\n");
    e2e::WriteText(dir / "settings.json", "");
    const auto settings = LoadMqttSettings(
        Parse(R"({"mqtt": {"url": ["mqtts://a", "mqtt://b:1884"], "caFile": "ca.pem",
                  "credentialsFile": "secret"}})"),
        dir / "settings.json", {});
    ASSERT_TRUE(settings);
    ASSERT_EQ(settings->brokers.size(), 2u);
    EXPECT_TRUE(settings->brokers[0].tls);
    EXPECT_EQ(settings->brokers[0].port, 8883);
    EXPECT_TRUE(settings->brokers[1].tls);
    EXPECT_EQ(settings->brokers[1].port, 1884);
    EXPECT_EQ(settings->Url(), "mqtts://a:8883, mqtts://b:1884");
    EXPECT_EQ(settings->user, "site7");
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
            LoadMqttSettings(Parse(test.settings), "/s/site.yaml", Given(test.url), where);
            ADD_FAILURE() << test.settings << " was taken";
        } catch (const tools::UsageError& error) {
            EXPECT_EQ(error.what(), test.message);
        }
    }
}

TEST(MqttSettings, CredentialsFileHoldsAUserLineAndAPasswordLine) {
    const struct {
        const char* what;
        std::string text;
        const char* user;      // null: refused
        const char* password;  // or the refusal after "credentials file PATH: "
    } kCases[] = {
        {"user and password", "site7\npw\n", "site7", "pw"},
        {"password without a newline", "site7\npw", "site7", "pw"},
        {"empty password line", "site7\n\n", "site7", ""},
        {"lines ended by CR LF", "site7\r\npw\r\n", "site7", "pw"},
        {"password with spaces, later lines not read", "site7\n p w \nmore\n", "site7", " p w "},
        {"no second line", "site7\n", nullptr,
         "has no second line: the first line holds the user name, the second the password (an "
         "empty line for none)"},
        {"one line without a newline", "site7", nullptr, "has no second line: "},
        {"empty file", "", nullptr, "the first line must hold the user name"},
        {"empty user line", "\npw\n", nullptr, "the first line must hold the user name"},
        {"user that is not UTF-8", "site\xff\npw\n", nullptr,
         "the user name is not valid UTF-8 (at byte 5)"},
        {"user with a control character", "site\t7\npw\n", nullptr,
         "the user name holds the control character U+0009"},
        {"password with a NUL", std::string("site7\np\0w\n", 10), nullptr,
         "the password holds a NUL character, which the MQTT library cannot send"},
    };
    for (const auto& c : kCases) {
        e2e::TempDir dir;
        WriteSecret(dir / "secret", c.text);
        Json::Value root = Parse(R"({"mqtt": {"url": "mqtt://x", "credentialsFile": "secret"}})");
        if (c.user == nullptr) {
            const std::string start = "credentials file " + dir / "secret" + ": ";
            EXPECT_EQ(Refusal(root, dir / "s.json").rfind(start + c.password, 0), 0u)
                << c.what << ": " << Refusal(root, dir / "s.json");
            continue;
        }
        const auto settings = LoadMqttSettings(root, dir / "s.json", {});
        ASSERT_TRUE(settings) << c.what;
        EXPECT_EQ(settings->user, c.user) << c.what;
        EXPECT_EQ(settings->password, c.password) << c.what;
    }
}

TEST(MqttSettings, SecretFilesOthersMayReadAreWarnedOfOnceAfterEveryCheck) {
    e2e::TempDir dir;
    WriteSecret(dir / "secret", "site7\npw\n");
    WriteTlsFiles(dir);
    const Json::Value root = Parse(R"({"mqtt": {"url": "mqtts://x", "credentialsFile": "secret",
                                       "caFile": "ca.pem", "certFile": "c.pem", "keyFile": "k.pem"}})");
    std::vector<std::string> said;
    EXPECT_EQ(Refusal(root, dir / "s.json", &said), "taken");
    // The text after << is evaluated only when the check fails, and then the list has a first
    // element, so front() is not called on an empty list.
    EXPECT_TRUE(said.empty()) << said.front();

    ASSERT_EQ(chmod((dir / "secret").c_str(), 0644), 0);
    ASSERT_EQ(chmod((dir / "k.pem").c_str(), 0640), 0);
    EXPECT_EQ(Refusal(root, dir / "s.json", &said), "taken");
    // Comparing the whole list pins the order, credentials before key, and that each file is named
    // once. The CA and the certificate must draw no warning.
    EXPECT_EQ(said, (std::vector<std::string>{
                        "warning: credentials file " + dir / "secret" +
                            " can be read by group or others (mode 0644); chmod 600 it",
                        "warning: keyFile " + dir / "k.pem" +
                            " can be read by group or others (mode 0640); chmod 600 it"}));

    // A fault after them is the one line said.
    said.clear();
    // The two secrets keep their loose modes, so warnings would still be due. That none arrives
    // shows they are held back until the other checks have passed.
    e2e::WriteText(dir / "c.pem", "no certificate\n");
    // Faults in a TLS file start with the member's name and the path, with no mention of the
    // settings file.
    EXPECT_EQ(Refusal(root, dir / "s.json", &said),
              "certFile " + dir / "c.pem" + ": holds no PEM certificate");
    EXPECT_TRUE(said.empty()) << said.front();
}

TEST(MqttSettings, PrefixAndClientIdMakeTopicsABrokerTakes) {
    // The longest topic is PREFIX/4294967295/document: 20 bytes past the prefix.
    const std::string longest(65535 - 20, 'p');
    // Lengths are in bytes. The longest prefix taken is 65515, since 65515 + 20 = 65535; one more
    // p makes 65516 and a topic of 65536. A client id stands alone and may use the full 65535. A $
    // is refused only at the start, so "a$" is taken. The bytes ED A0 80 look like a three-byte
    // character but encode a surrogate, which UTF-8 forbids, so the fault is at byte 3.
    const struct {
        const char* key;
        std::string value;
        std::string refusal;  // after "settings file s.json: mqtt "; empty: taken
    } kCases[] = {
        {"prefix", "plant/north", ""},
        {"prefix", "站点/4", ""},
        {"prefix", longest, ""},
        {"prefix", "", "prefix must not be empty"},
        {"prefix", "a/+/b", "prefix may not hold + or #"},
        {"prefix", "a/#", "prefix may not hold + or #"},
        {"prefix", "$SYS/x", "prefix may not start with $: such topics belong to the broker"},
        {"prefix", "a$", ""},
        {"prefix", std::string("a\0b", 3), "prefix holds a NUL character"},
        {"prefix", "a\x7f", "prefix holds the control character U+007F"},
        {"prefix", "site\xc3", "prefix is not valid UTF-8 (at byte 5)"},
        {"prefix", longest + "p",
         "prefix is 65516 bytes: topics such as PREFIX/4294967295/document would be 65536, more "
         "than the 65535 MQTT allows"},
        {"clientId", "gw-4", ""},
        {"clientId", std::string(65535, 'c'), ""},
        {"clientId", std::string(65536, 'c'),
         "clientId is 65536 bytes, more than the 65535 MQTT allows"},
        {"clientId", "gw\xed\xa0\x80", "clientId is not valid UTF-8 (at byte 3)"},
        {"clientId", "gw\n4", "clientId holds the control character U+000A"},
    };
    for (const auto& c : kCases) {
        Json::Value root = Parse(R"({"mqtt": {"url": "mqtt://x"}})");
        // The value is set on the parsed root instead of being written into the JSON text, so a
        // NUL, a control character or broken UTF-8 reaches the check without having to pass the
        // JSON parser.
        root["mqtt"][c.key] = c.value;
        const std::string refusal = Refusal(root, "s.json");
        // Some values are over 65000 bytes long, so the text for a failure shows only the first
        // 40.
        const std::string shown = std::string(c.key) + " " + c.value.substr(0, 40);
        if (c.refusal.empty()) {
            EXPECT_EQ(refusal, "taken") << shown;
        } else {
            EXPECT_EQ(refusal, "settings file s.json: mqtt " + c.refusal) << shown;
        }
    }
}

TEST(MqttSettings, DiscoveryIsOptInWithAPrefixOfItsOwn) {
    const auto plain = LoadMqttSettings(Parse(R"({"mqtt": {"url": "mqtt://x"}})"), "s.json", {});
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->discovery);
    EXPECT_EQ(plain->discoveryPrefix, "homeassistant");
    // The config topic adds /device/drvhost_SITE_4294967295/config, with a
    // site id of up to 64 bytes: 98 bytes.
    const std::string longest(65535 - 98, 'h');
    const std::string quoted = "\"" + longest + "\"";
    const std::string tooLong = "\"" + longest + "h\"";
    const struct {
        std::string members;  // JSON members added to the mqtt map
        bool discovery;
        std::string prefix;
        std::string refusal;  // after "settings file s.json: mqtt "; empty: taken
    } kCases[] = {
        {R"("discovery": "homeassistant")", true, "homeassistant", ""},
        {R"("discovery": "homeassistant", "discoveryPrefix": "ha/site2")", true, "ha/site2", ""},
        {R"("discoveryPrefix": "ha")", false, "ha", ""},
        {R"("discoveryPrefix": )" + quoted, false, longest, ""},
        {R"("discovery": "openhab")", false, "",
         R"(discovery must be "homeassistant", the only kind drvhost publishes)"},
        {R"("discovery": true)", false, "",
         R"(discovery must be "homeassistant", the only kind drvhost publishes)"},
        {R"("discoveryPrefix": "")", false, "", "discoveryPrefix must not be empty"},
        {R"("discoveryPrefix": 4)", false, "", "discoveryPrefix must be a text"},
        {R"("discoveryPrefix": "ha/#")", false, "", "discoveryPrefix may not hold + or #"},
        {R"("discoveryPrefix": "$SYS")", false, "",
         "discoveryPrefix may not start with $: such topics belong to the broker"},
        {R"("discoveryPrefix": "h\u0001")", false, "",
         "discoveryPrefix holds the control character U+0001"},
        {R"("discoveryPrefix": )" + tooLong, false, "",
         "discoveryPrefix is 65438 bytes: its config topics would be 65536, more than the "
         "65535 MQTT allows"},
    };
    for (const auto& c : kCases) {
        const Json::Value root = Parse(R"({"mqtt": {"url": "mqtt://x", )" + c.members + "}}");
        const std::string shown = c.members.substr(0, 60);
        if (!c.refusal.empty()) {
            EXPECT_EQ(Refusal(root, "s.json"), "settings file s.json: mqtt " + c.refusal) << shown;
            continue;
        }
        const auto settings = LoadMqttSettings(root, "s.json", {});
        ASSERT_TRUE(settings) << shown;
        EXPECT_EQ(settings->discovery, c.discovery) << shown;
        EXPECT_EQ(settings->discoveryPrefix, c.prefix) << shown;
    }
}

TEST(MqttSettings, TlsFilesAreLoadedAtStart) {
    // Made once and shared by the cases, so that certificates and keys from different cases belong
    // together unless a case mixes them on purpose.
    const test_support::TestPki pki = test_support::MakeTestPki();
    // Has the PEM begin and end lines but no base64 between them. This separates a file with no
    // PEM certificate at all from one whose certificate cannot be decoded; the two have different
    // messages.
    const std::string broken = "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n";
    // The texts go into ca.pem, c.pem and k.pem. A private key given as the CA is valid PEM but no
    // certificate, so it gets the same message as garbage. In the damaged chain the first
    // certificate is good, and the message must speak of the chain instead. The last case has two
    // files that are each readable, and the fault lies only in their not belonging together.
    const struct {
        const char* what;
        std::string ca;
        std::string cert;
        std::string key;
        std::string refusal;  // '@' the case's folder; empty: taken
    } kCases[] = {
        {"a matching pair", pki.caCert, pki.cert, pki.key, ""},
        {"a CA bundle of two", pki.caCert + pki.cert, pki.cert, pki.key, ""},
        {"the chain after the certificate", pki.caCert, pki.cert + pki.caCert, pki.key, ""},
        {"a garbage CA", "garbage\n", pki.cert, pki.key,
         "caFile @/ca.pem: holds no PEM certificate"},
        {"an empty CA", "", pki.cert, pki.key, "caFile @/ca.pem: holds no PEM certificate"},
        {"a key for a CA", pki.key, pki.cert, pki.key, "caFile @/ca.pem: holds no PEM certificate"},
        {"a CA whose PEM is damaged", broken, pki.cert, pki.key,
         "caFile @/ca.pem: holds PEM that OpenSSL cannot read: "},
        {"a garbage certificate", pki.caCert, "garbage\n", pki.key,
         "certFile @/c.pem: holds no PEM certificate"},
        {"a damaged certificate", pki.caCert, broken, pki.key,
         "certFile @/c.pem: holds a PEM certificate OpenSSL cannot read: "},
        {"a damaged chain", pki.caCert, pki.cert + broken, pki.key,
         "certFile @/c.pem: holds a chain certificate OpenSSL cannot read: "},
        {"a garbage key", pki.caCert, pki.cert, "garbage\n",
         "keyFile @/k.pem: holds no PEM private key"},
        {"an encrypted key", pki.caCert, pki.cert, pki.encryptedKey,
         "keyFile @/k.pem: holds an encrypted key; drvhost cannot ask for its passphrase"},
        {"the key of another pair", pki.caCert, pki.cert, pki.otherKey,
         "keyFile @/k.pem does not match certFile @/c.pem"},
    };
    for (const auto& c : kCases) {
        e2e::TempDir dir;
        e2e::WriteText(dir / "ca.pem", c.ca);
        e2e::WriteText(dir / "c.pem", c.cert);
        WriteSecret(dir / "k.pem", c.key);
        const Json::Value root = Parse(
            R"({"mqtt": {"url": "mqtts://x", "caFile": "ca.pem", "certFile": "c.pem", "keyFile": "k.pem"}})");
        const std::string refusal = Refusal(root, dir / "s.json");
        if (c.refusal.empty()) {
            EXPECT_EQ(refusal, "taken") << c.what;
        } else {
            // Only the start is compared, because after the messages that end in a colon come
            // OpenSSL's own words, which can differ between its versions.
            EXPECT_EQ(refusal.rfind(e2e::InDir(c.refusal, dir), 0), 0u)
                << c.what << ": " << refusal;
            // Whatever OpenSSL adds, the refusal must stay on one line.
            EXPECT_EQ(refusal.find('\n'), std::string::npos) << c.what;
        }
    }
}

}  // namespace
}  // namespace drvhost
