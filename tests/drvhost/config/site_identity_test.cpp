// A site's identity: its id (the key site, --site-id, the host name) and the
// names of its lines and devices, with one clear line for each fault; and
// the broker's defaults the id makes.
#include <unistd.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/e2e_support.h"
#include "tools/common/command_line.h"
#include "tools/drvhost/config/mqtt_settings.h"
#include "tools/drvhost/config/site_file.h"
#include "tools/drvhost/config/site_id.h"

namespace e2e {
namespace {

// The name the machine reports for itself, which the settling test expects as the id when neither
// the file nor the option gives one. It is read afresh, so the expected value follows whatever
// host runs the test.
std::string HostName() {
    // The array is zeroed and gethostname is told of one byte less than it holds, so the last byte
    // stays NUL even where a name cut to fit comes back without a terminator.
    char name[HOST_NAME_MAX + 1] = {};
    // EXPECT and not ASSERT: gtest's fatal assertions return without a value, which does not
    // compile in a function that returns a string.
    EXPECT_EQ(gethostname(name, sizeof name - 1), 0);
    return name;
}

// A site whose first line is `lineKeys` (each key on its own line, from
// line 3 of the file), with devices of data ids 1 and 2 given `first` and
// `second` as further keys, and `top` at its top level before lines.
std::string Site(const std::string& top, const std::string& lineKeys, const std::string& first,
                 const std::string& second) {
    return top + "lines:\n  - port: simulate\n" + lineKeys +
           "    devices:\n      - {plugin: qk52v_dr.so, slave: 1, dataId: 1" + first +
           "}\n      - {plugin: qk52v_dr.so, slave: 2, dataId: 2" + second + "}\n";
}

// Puts an empty file beside site.yaml under the plugin name the YAML uses; it holds no code to
// run, so these tests stay with the configuration. A UsageError passes through to the caller, and
// the fixed name site.yaml is what the refusal test builds into its expected message.
drvhost::SiteConfig Load(const TempDir& dir, const std::string& yaml) {
    WriteText(dir / "qk52v_dr.so", "");
    WriteText(dir / "site.yaml", yaml);
    return drvhost::LoadSiteFile(dir / "site.yaml");
}

// Accepted values, several of them just inside a limit: 64 bytes pass here where 65 are refused
// below, and Line and HEALTH pass where the lower-case words are refused. A site id may hold
// spaces and non-ASCII letters, which device names may not.
TEST(SiteIdentity, ReadsTheSiteIdAndTheNames) {
    const struct {
        const char* what;
        std::string yaml;
        std::string site;  // as the file gives it; empty: none
        // A line without a name takes its port, hence "simulate"; a device without one keeps an
        // empty name.
        std::string line;
        std::vector<std::string> devices;
    } kCases[] = {
        {"none given", Site("", "", "", ""), "", "simulate", {"", ""}},
        {"all given",
         Site("site: bay-7\n", "    name: hall\n", ", name: pdu.1", ", name: PDU_2"),
         "bay-7",
         "hall",
         {"pdu.1", "PDU_2"}},
        {"a site id of UTF-8 with a space",
         Site("site: \"Halle Süd 3\"\n", "", "", ""),
         "Halle Süd 3",
         "simulate",
         {"", ""}},
        {"a site id of 64 bytes",
         Site("site: " + std::string(64, 's') + "\n", "", "", ""),
         std::string(64, 's'),
         "simulate",
         {"", ""}},
        {"one device named", Site("", "", "", ", name: b"), "", "simulate", {"", "b"}},
        // Lines and devices are named apart: one name may serve one of each.
        {"a line and a device of one name",
         Site("", "    name: bay\n", ", name: bay", ""),
         "",
         "bay",
         {"bay", ""}},
        {"a topic word in other case",
         Site("", "    name: Line\n", ", name: HEALTH", ""),
         "",
         "Line",
         {"HEALTH", ""}},
    };
    for (const auto& c : kCases) {
        TempDir dir;
        // Caught inside the loop, so that one refused case is reported by its description and the
        // cases after it still run.
        try {
            const drvhost::SiteConfig site = Load(dir, c.yaml);
            EXPECT_EQ(site.site, c.site) << c.what;
            EXPECT_EQ(site.lines.at(0).name, c.line) << c.what;
            // Collected in file order, so one comparison checks the number of devices, their order
            // and their names.
            std::vector<std::string> devices;
            for (const drvhost::SiteDevice& device : site.lines.at(0).devices) {
                devices.push_back(device.name);
            }
            EXPECT_EQ(devices, c.devices) << c.what;
        } catch (const tools::UsageError& error) {
            ADD_FAILURE() << c.what << ": " << error.what();
        }
    }
}

TEST(SiteIdentity, RefusesBadIdsAndNamesNamingTheLineAndKey) {
    const std::string twoLines =
        "lines:\n  - port: simulate\n    name: bay\n    devices:\n"
        "      - {plugin: qk52v_dr.so, slave: 1, dataId: 1}\n"
        "  - port: simulate\n    name: bay\n    devices:\n"
        "      - {plugin: qk52v_dr.so, slave: 1, dataId: 2}\n";
    const std::string twoDevicesOnTwoLines =
        "lines:\n  - port: simulate\n    devices:\n"
        "      - {plugin: qk52v_dr.so, slave: 1, dataId: 1, name: pdu}\n"
        "  - port: simulate\n    name: second\n    devices:\n"
        "      - {plugin: qk52v_dr.so, slave: 1, dataId: 2,\n         name: pdu}\n";
    const struct {
        const char* what;
        std::string yaml;
        int line;
        // May be just the beginning of that text, as in the outbox case, which stops before the
        // list of words.
        std::string message;  // the text after "line N: "
    } kCases[] = {
        {"site id empty", Site("site: \"\"\n", "", "", ""), 1, "key \"site\": has no value"},
        {"site id a list", Site("site: [a, b]\n", "", "", ""), 1,
         "key \"site\": needs one value, not a list or a map"},
        {"site id with a slash", Site("site: plant/7\n", "", "", ""), 1,
         "key \"site\": \"plant/7\" may not hold '/': the site id is one level of the topics"},
        {"site id with a plus", Site("site: a+b\n", "", "", ""), 1,
         "key \"site\": \"a+b\" may not hold '+'"},
        {"site id with a hash", Site("site: \"a#\"\n", "", "", ""), 1,
         "key \"site\": \"a#\" may not hold '#'"},
        {"site id with a NUL", Site("site: \"a\\0b\"\n", "", "", ""), 1,
         "key \"site\": \"a\\x00b\" holds a NUL character"},
        {"site id with a tab", Site("site: \"a\\tb\"\n", "", "", ""), 1,
         "key \"site\": \"a\\x09b\" holds the control character U+0009"},
        {"site id too long", Site("site: " + std::string(65, 's') + "\n", "", "", ""), 1,
         "key \"site\": \"" + std::string(65, 's') + "\" is 65 bytes, more than 64"},
        {"line named by a topic word", Site("", "    name: line\n", "", ""), 3,
         "key \"name\": \"line\" is a word of drvhost's own topics (line, outbox, presence, "
         "health), which the name would be mistaken for"},
        {"line named outbox", Site("", "    name: outbox\n", "", ""), 3,
         "key \"name\": \"outbox\" is a word of drvhost's own topics"},
        {"two lines of one name", twoLines, 7,
         "key \"name\": \"bay\" is already the name of the line at line 3: its topics on the "
         "broker would be the same"},
        {"device named presence", Site("", "", "", ", name: presence"), 5,
         "key \"name\": \"presence\" is a word of drvhost's own topics (line, outbox, presence, "
         "health), which the name would be mistaken for"},
        {"device named health", Site("", "", ", name: health", ""), 4,
         "key \"name\": \"health\" is a word of drvhost's own topics"},
        {"device name with a space", Site("", "", ", name: \"bay 1\"", ""), 4,
         "key \"name\": \"bay 1\" may hold only A-Z, a-z, 0-9, '.', '_' and '-', not ' '"},
        {"device name with a slash", Site("", "", "", ", name: a/b"), 5,
         "key \"name\": \"a/b\" may hold only A-Z, a-z, 0-9, '.', '_' and '-', not '/'"},
        {"device name empty", Site("", "", ", name: \"\"", ""), 4, "key \"name\": has no value"},
        {"device name too long", Site("", "", ", name: " + std::string(65, 'd'), ""), 4,
         "key \"name\": \"" + std::string(65, 'd') + "\" is 65 bytes, more than 64"},
        {"two devices of one name on a line", Site("", "", ", name: pdu", ", name: pdu"), 5,
         "key \"name\": \"pdu\" is already the name of the device at line 4"},
        {"two devices of one name on two lines", twoDevicesOnTwoLines, 9,
         "key \"name\": \"pdu\" is already the name of the device at line 4"},
    };
    for (const auto& c : kCases) {
        TempDir dir;
        const std::string expected = "site file " + (dir / "site.yaml") + ", line " +
                                     std::to_string(c.line) + ": " + c.message;
        try {
            Load(dir, c.yaml);
            ADD_FAILURE() << "accepted: " << c.what;
        } catch (const tools::UsageError& error) {
            const std::string message = error.what();
            // rfind with position 0 can match only at the start, so this is a prefix test: 0 on a
            // match, npos otherwise. Whatever follows the expected text goes unchecked.
            EXPECT_EQ(message.rfind(expected, 0), 0u) << c.what << "\n  " << message;
        }
    }
}

// --site-id stands in for the key site; without either the host name is
// the id.
TEST(SiteIdentity, SettlesTheIdFromTheOptionTheFileOrTheHostName) {
    const struct {
        const char* what;
        std::string fromFile;
        // nullopt means the option was not given. That differs from an empty string, which counts
        // as given and is refused below.
        std::optional<std::string> option;
        std::string id;
    } kCases[] = {
        {"neither: the host name", "", std::nullopt, HostName()},
        {"the file's", "bay-7", std::nullopt, "bay-7"},
        {"the option", "", std::string("north"), "north"},
        {"the option over the file's", "bay-7", std::string("north"), "north"},
    };
    for (const auto& c : kCases) {
        // No file is read here: the id is set as the loader would leave it, and SettleSiteId
        // overwrites the same field with its result.
        drvhost::SiteConfig site;
        site.site = c.fromFile;
        drvhost::SettleSiteId(site, c.option);
        EXPECT_EQ(site.site, c.id) << c.what;
    }
    // The option keeps the file's rules for an id, but its messages begin with --site-id and have
    // no line number. A control character is shown escaped, so a newline appears as \x0a, while
    // the invalid byte 0xff is repeated raw and its position counted from 1.
    const struct {
        std::string option;
        const char* message;
    } kBad[] = {
        {"", "--site-id: \"\" is empty"},
        {"a/b", "--site-id: \"a/b\" may not hold '/': the site id is one level of the topics"},
        {"#", "--site-id: \"#\" may not hold '#': the site id is one level of the topics"},
        {"a\nb", "--site-id: \"a\\x0ab\" holds the control character U+000A"},
        {"a\xff", "--site-id: \"a\xff\" is not valid UTF-8 (at byte 2)"},
    };
    for (const auto& c : kBad) {
        drvhost::SiteConfig site;
        try {
            drvhost::SettleSiteId(site, c.option);
            ADD_FAILURE() << "accepted: " << c.option;
        } catch (const tools::UsageError& error) {
            // Compared whole, unlike the file's messages, so any added or missing ending fails.
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

// Sites left at their defaults share neither a topic nor a client id; what
// the settings give stays.
TEST(SiteIdentity, MakesTheBrokersDefaultsFromTheSiteId) {
    // Runs the two steps in their order: parse the settings, then fill in what the site id makes.
    // The second step also gets the raw mqtt object, in which a key that was given can be told
    // from one left out.
    const auto load = [](const Json::Value& mqtt) {
        Json::Value root(Json::objectValue);
        root["mqtt"] = mqtt;
        auto settings = drvhost::LoadMqttSettings(root, "s.json", {});
        EXPECT_TRUE(settings.has_value());
        drvhost::ApplySiteDefaults(*settings, root["mqtt"], "bay-7");
        return *settings;
    };
    Json::Value mqtt(Json::objectValue);
    mqtt["url"] = "mqtt://x";
    const drvhost::MqttSettings defaults = load(mqtt);
    // The slash makes the id a topic level of its own under drvhost, which is why an id may not
    // hold one; the client id is joined with a hyphen.
    EXPECT_EQ(defaults.prefix, "drvhost/bay-7");
    EXPECT_EQ(defaults.clientId, "drvhost-bay-7");
    // The old default prefix, given, stays.
    mqtt["prefix"] = "drvhost";
    // The same object is loaded again with its url kept, so the two loads differ only in the
    // prefix and the client id.
    mqtt["clientId"] = "gw";
    const drvhost::MqttSettings given = load(mqtt);
    EXPECT_EQ(given.prefix, "drvhost");
    EXPECT_EQ(given.clientId, "gw");
}

}  // namespace
}  // namespace e2e
