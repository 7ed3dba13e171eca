// The site file: every key read back, defaults, paths from the file's folder,
// the silence kept between frames, and one clear line for each fault.
#include <filesystem>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "tests/drvhost/config/default_line.h"
#include "tests/support/e2e_support.h"
#include "tests/support/pty_peer.h"
#include "tests/support/test_pki.h"
#include "tools/common/command_line.h"
#include "tools/drvhost/config/mqtt_settings.h"
#include "tools/drvhost/config/site_file.h"

namespace e2e {
namespace {

using test_support::PtyPeer;

// A site folder holding the files a good site names.
void MakeSiteFolder(const TempDir& dir) {
    // An empty file will do as the plug-in: LoadSiteFile accepts it in these tests, so what it
    // asks of the path is that the file exists, not that the library loads. The tests with a
    // plug-in that is not there name none.so instead.
    WriteText(dir / "site/lib/qk52v_dr.so", "");
    // The settings file lies directly in the site folder, so both "./mode1.json" and "mode1.json"
    // find it. The refusal table also uses it as a workdir, to show that an existing file is not
    // taken for a directory.
    WriteText(dir / "site/mode1.json", "{}");
    // This file is here for the folders it brings with it: "work" must be a directory, beside the
    // site folder and not in it, so that a workdir of "../work/" has to climb out of the site
    // folder to be found.
    WriteText(dir / "work/ini/1.ini", "");
}

// A site of two lines on `first` and `second`, one monitor each; the second
// line's "port" key is on line 5.
std::string TwoLines(const std::string& first, const std::string& second) {
    return "lines:\n  - port: " + first +
           "\n    devices:\n      - {plugin: lib/qk52v_dr.so, slave: 1, dataId: 1}\n  - port: " +
           second + "\n    devices:\n      - {plugin: lib/qk52v_dr.so, slave: 1, dataId: 2}\n";
}

// One full line and one that gives nothing but a port and devices are read from the same file, so
// values given and values filled in are both checked, and a setting of the first line that leaked
// into the second would show.
TEST(SiteFile, ReadsEveryKeyAndFillsTheDefaults) {
    TempDir dir;
    MakeSiteFolder(dir);
    WriteText(dir / "site/site.yaml", R"(# two lines
lines:
  - port: ../ttyUSB0
    baud: 19200
    parity: E
    stopBits: 2
    timeout: 500
    retries: 0
    silence: 4.5
    offlineAfter: 2
    backoff: 2.5
    backoffLimit: 30
    devices:
      - plugin: lib/qk52v_dr.so
        slave: 247
        dataId: 4294967295
        settings: ./mode1.json
        workdir: ../work/
        interval: 0.5
  - port: simulate
    devices:
      - {plugin: lib/../lib/qk52v_dr.so, slave: 1, dataId: 1}
      - plugin: lib/qk52v_dr.so
        slave: 2
        dataId: 2
commitInterval: 0.25
)");
    // Taken from the working directory, like the command line's paths.
    const auto cwd = std::filesystem::current_path();
    // The working directory belongs to the whole process, so it is changed just for the load and
    // put back before the first check. An ASSERT that returns early can then not leave later tests
    // in this folder.
    std::filesystem::current_path(dir.Path());
    const drvhost::SiteConfig site = drvhost::LoadSiteFile("site/./site.yaml");
    std::filesystem::current_path(cwd);

    const std::string folder = dir / "site";
    // The path comes back absolute and with its "./" removed, although it was given relative to a
    // working directory that is no longer current. Other paths can therefore still be resolved
    // against it later, as the broker settings are.
    EXPECT_EQ(site.path, folder + "/site.yaml");
    EXPECT_EQ(site.commitSeconds, 0.25);
    ASSERT_EQ(site.lines.size(), 2u);

    const drvhost::SiteLine& serial = site.lines[0];
    // A line is known by the row where its entry begins, the one with the dash, counted from 1.
    EXPECT_EQ(serial.fileLine, 3);
    EXPECT_FALSE(serial.simulate);
    // "../ttyUSB0" is taken from the site folder, which gives the temporary folder itself. No such
    // file was made, so a port does not have to exist when the site is read; an adapter may be
    // plugged in later.
    EXPECT_EQ(serial.port, dir / "ttyUSB0");
    EXPECT_EQ(serial.baud, 19200);
    EXPECT_EQ(serial.parity, 'E');
    EXPECT_EQ(serial.stopBits, 2);
    EXPECT_EQ(serial.timeoutMs, 500);
    EXPECT_EQ(serial.retries, 0);
    // The silence is an optional value, so this comparison fails both for a wrong number and for
    // none at all. It stays in milliseconds here; FrameSilenceSeconds turns it into seconds.
    EXPECT_EQ(serial.silenceMs, 4.5);
    EXPECT_EQ(serial.offlineAfterCycles, 2);
    EXPECT_DOUBLE_EQ(serial.backoffSeconds, 2.5);
    EXPECT_DOUBLE_EQ(serial.backoffLimitSeconds, 30);
    ASSERT_EQ(serial.devices.size(), 1u);
    const drvhost::SiteDevice& full = serial.devices[0];
    EXPECT_EQ(full.fileLine, 14);
    EXPECT_EQ(full.plugin, folder + "/lib/qk52v_dr.so");
    // 247 is the highest slave address the reader takes; 0 and 248 are both in the refusal table.
    EXPECT_EQ(full.slave, 247);
    // 4294967295 is the largest value 32 unsigned bits hold. Read through a signed 32-bit number
    // it would be lost, and one more, 4294967296, must be refused and not wrap to 0.
    EXPECT_EQ(full.dataId, 4294967295u);
    EXPECT_EQ(full.settings, folder + "/mode1.json");
    // The slash at the end of "../work/" is dropped, so the same folder compares equal however it
    // was written.
    EXPECT_EQ(full.workdir, dir / "work");
    EXPECT_DOUBLE_EQ(full.intervalSeconds, 0.5);

    const drvhost::SiteLine& simulated = site.lines[1];
    EXPECT_EQ(simulated.fileLine, 20);
    EXPECT_TRUE(simulated.simulate);
    // For the simulator the word "simulate" is not kept as a port: the flag is set and the port is
    // empty. Code that uses the port must look at the flag first.
    EXPECT_EQ(simulated.port, "");
    // Shared check of the values a line gets when its keys are left out. This line gives no key
    // besides its port and devices, so each line setting comes from the defaults.
    ExpectDefaultLine(simulated);
    ASSERT_EQ(simulated.devices.size(), 2u);
    const drvhost::SiteDevice& brief = simulated.devices[0];
    EXPECT_EQ(brief.fileLine, 22);
    // "lib/../lib/qk52v_dr.so" comes back in its short form, so two spellings of one plug-in path
    // end as the same text.
    EXPECT_EQ(brief.plugin, folder + "/lib/qk52v_dr.so");
    EXPECT_EQ(brief.slave, 1);
    EXPECT_EQ(brief.dataId, 1u);
    // Settings are optional, and an empty path means that none were named. It is not turned into
    // the site folder, as resolving an empty relative path against that folder would do.
    EXPECT_EQ(brief.settings, "");
    // Without a workdir the device works in the folder of the site file, not in the working
    // directory of the process.
    EXPECT_EQ(brief.workdir, folder);
    EXPECT_DOUBLE_EQ(brief.intervalSeconds, 1.0);
    // The first device is written in braces and this one over several rows. Both styles must give
    // the same kind of entry, each with the row on which it starts.
    EXPECT_EQ(simulated.devices[1].fileLine, 23);
    EXPECT_EQ(simulated.devices[1].slave, 2);
}

// Keeps the example files readable: a renamed key or a tightened rule that would refuse them fails
// here. The counts and ids below are those of the example, so a change to it needs a change here.
TEST(SiteFile, ExampleSiteReads) {
    TempDir dir;
    for (const char* name : {"site.yaml", "settings-mode1.json"}) {
        // The example is copied so that the plug-in can be put beside it without writing into the
        // examples folder; its paths are relative to the site file and so follow the copy.
        std::filesystem::copy_file(std::string(QK_EXAMPLES_DIR) + "/" + name, dir / name);
    }
    // A link is enough, since the reader follows it when it checks that the plug-in exists.
    std::filesystem::create_symlink(QK_PLUGIN_PATH, dir / "qk52v_dr.so");
    const drvhost::SiteConfig site = drvhost::LoadSiteFile(dir / "site.yaml");
    ASSERT_EQ(site.lines.size(), 1u);
    EXPECT_TRUE(site.lines[0].simulate);
    EXPECT_EQ(site.lines[0].name, "hall");
    ASSERT_EQ(site.lines[0].devices.size(), 4u);
    // The devices must come in the order of the file: index 0 is slave 1 with data id 101, index 3
    // is slave 4 with data id 104.
    for (int i = 0; i < 4; ++i) {
        const drvhost::SiteDevice& device = site.lines[0].devices[i];
        EXPECT_EQ(device.slave, i + 1);
        EXPECT_EQ(device.dataId, 101u + i);
        // The path of the link itself is expected, not the file it leads to: plug-in paths are
        // tidied as text, and links in them are not resolved.
        EXPECT_EQ(device.plugin, dir / "qk52v_dr.so");
        EXPECT_EQ(device.settings, dir / "settings-mode1.json");
        EXPECT_EQ(device.workdir, dir.Path());
    }
}

// Two rules have an exception here. A port may stand on one line only, but "simulate" names no
// device and may be repeated; and a backoff above the default limit is accepted when the file
// gives no limit.
TEST(SiteFile, SimulatorOnSeveralLinesAndAFirstRetryPastTheDefaultLimit) {
    TempDir dir;
    MakeSiteFolder(dir);
    WriteText(dir / "site/site.yaml", R"(lines:
  - port: simulate
    backoff: 90
    devices: [{plugin: lib/qk52v_dr.so, slave: 1, dataId: 1}]
  - port: simulate
    devices: [{plugin: lib/qk52v_dr.so, slave: 1, dataId: 2}]
)");
    const drvhost::SiteConfig site = drvhost::LoadSiteFile(dir / "site/site.yaml");
    ASSERT_EQ(site.lines.size(), 2u);
    EXPECT_TRUE(site.lines[1].simulate);
    // The limit was not given, so it is raised to the backoff of 90 seconds and the first wait is
    // never longer than the limit. A limit that is given is not raised: the refusal table has
    // "backoffLimit: 3", which is below the default backoff of 5.
    EXPECT_DOUBLE_EQ(site.lines[0].backoffLimitSeconds, 90);
}

// Follows the broker's settings through both steps: LoadSiteFile hands the "mqtt" map on as JSON,
// and LoadMqttSettings then gives the values their meaning. The map must keep its types and the
// site file's path on the way, as the second step depends on both.
TEST(SiteFile, BrokerMapGoesToTheMqttSettings) {
    TempDir dir;
    MakeSiteFolder(dir);
    // The user is on the first row and the password on the second. The file lies in the site
    // folder and the CA file one level up, so both "secret" and "../ca.pem" show from which folder
    // paths are taken.
    WriteText(dir / "site/secret", "site7\npw\n");
    WriteText(dir / "ca.pem", test_support::MakeTestPki().caCert);
    WriteText(dir / "site/site.yaml", R"(lines:
  - port: simulate
    devices: [{plugin: lib/qk52v_dr.so, slave: 1, dataId: 1}]
mqtt:
  url: mqtts://broker.example:9883
  prefix: plant/4
  clientId: "1883"
  qos: 0
  keepAlive: 15
  credentialsFile: secret
  caFile: ../ca.pem
  outboxDays: 0.5
  inFlight: 5
)");
    const drvhost::SiteConfig site = drvhost::LoadSiteFile(dir / "site/site.yaml");
    // The row of the "mqtt" key itself, after three rows for the one line of the site.
    EXPECT_EQ(site.mqttLine, 4);
    // Numbers as numbers, a quoted one as text.
    EXPECT_TRUE(site.mqtt["qos"].isIntegral());
    // YAML gives plain text for each value, so the reader has to choose the JSON type: 0 becomes a
    // whole number and 0.5 a double.
    EXPECT_TRUE(site.mqtt["outboxDays"].isDouble());
    // The quotes decide here. Without them 1883 would be a number, and a client id made up of
    // digits could not be given as the text it is.
    EXPECT_TRUE(site.mqtt["clientId"].isString());

    // LoadMqttSettings expects a whole settings object with the map under "mqtt", as in the JSON
    // settings file, so the map from the site file is wrapped the same way before it is passed on.
    Json::Value root(Json::objectValue);
    root["mqtt"] = site.mqtt;
    // The path gives the folder from which the credentials and CA files are taken. The empty list
    // stands for a command line without --mqtt, so the URL has to come from the file.
    const auto settings = drvhost::LoadMqttSettings(root, site.path, {}, "site file");
    // The result is optional and is dereferenced in each check below, so the test must stop here
    // if there is none.
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->Url(), "mqtts://broker.example:9883");
    EXPECT_EQ(settings->prefix, "plant/4");
    EXPECT_EQ(settings->clientId, "1883");
    EXPECT_EQ(settings->qos, 0);
    EXPECT_EQ(settings->keepAliveSeconds, 15);
    EXPECT_EQ(settings->credentialsFile, dir / "site/secret");  // beside the site file
    EXPECT_EQ(settings->user, "site7");
    EXPECT_EQ(settings->caFile, dir / "ca.pem");
    // Days become seconds: 0.5 * 86400 = 43200.
    EXPECT_EQ(settings->outboxAgeSeconds, 43200);
    EXPECT_EQ(settings->inFlight, 5);

    // None named: no broker unless --mqtt names one.
    WriteText(dir / "site/site.yaml",
              "lines:\n  - port: simulate\n    devices:\n"
              "      - {plugin: lib/qk52v_dr.so, slave: 1, dataId: 1}\n");
    const drvhost::SiteConfig bare = drvhost::LoadSiteFile(dir / "site/site.yaml");
    EXPECT_TRUE(bare.mqtt.isNull());
    EXPECT_EQ(bare.mqttLine, 0);
}

// The brokers tried in order: a list under the site file's url, the JSON
// settings' url and --mqtt given twice are one list.
TEST(SiteFile, BrokerListIsTheSameFromEverySource) {
    TempDir dir;
    MakeSiteFolder(dir);
    WriteText(dir / "site/site.yaml",
              "lines:\n  - port: simulate\n    devices:\n"
              "      - {plugin: lib/qk52v_dr.so, slave: 1, dataId: 1}\n"
              "mqtt:\n  url:\n    - mqtt://central.example:1884\n    - mqtt://10.0.0.2\n"
              "  prefix: site\n");
    // The file gives its list in YAML and the next lines build the same list in JSON by hand, so a
    // difference between the results can only come from how each source is read.
    const drvhost::SiteConfig site = drvhost::LoadSiteFile(dir / "site/site.yaml");
    Json::Value fromSite(Json::objectValue);
    fromSite["mqtt"] = site.mqtt;
    Json::Value fromJson(Json::objectValue);
    fromJson["mqtt"]["url"].append("mqtt://central.example:1884");
    fromJson["mqtt"]["url"].append("mqtt://10.0.0.2");
    // In order: the site file, the JSON settings, --mqtt twice with no "mqtt" map at all, and
    // --mqtt twice over the site file's map. The index k printed on a failure tells which one
    // differs. The last would have four brokers if the lists were joined.
    const std::vector<std::optional<drvhost::MqttSettings>> loaded = {
        drvhost::LoadMqttSettings(fromSite, site.path, {}, "site file"),
        drvhost::LoadMqttSettings(fromJson, dir / "s.json", {}),
        drvhost::LoadMqttSettings(Json::Value(Json::objectValue), dir / "s.json",
                                  {"mqtt://central.example:1884", "mqtt://10.0.0.2"}),
        // --mqtt replaces the file's list as a whole.
        drvhost::LoadMqttSettings(fromSite, site.path,
                                  {"mqtt://central.example:1884", "mqtt://10.0.0.2"}, "site file"),
    };
    for (std::size_t k = 0; k < loaded.size(); ++k) {
        ASSERT_TRUE(loaded[k]) << k;
        // The size must be sure before the entries are indexed, hence an ASSERT.
        ASSERT_EQ(loaded[k]->brokers.size(), 2u) << k;
        EXPECT_EQ(loaded[k]->brokers[0].host, "central.example") << k;
        EXPECT_EQ(loaded[k]->brokers[0].port, 1884) << k;
        EXPECT_EQ(loaded[k]->brokers[1].host, "10.0.0.2") << k;
        // The second URL gives no port, so it gets 1883, the usual port for MQTT without TLS. The
        // first keeps the 1884 it was given, so a port given for one broker does not pass to the
        // next.
        EXPECT_EQ(loaded[k]->brokers[1].port, 1883) << k;
        EXPECT_FALSE(loaded[k]->brokers[0].tls || loaded[k]->brokers[1].tls) << k;
        // The text form joins the brokers in their order and writes out the port that was filled
        // in, so it is not simply the input repeated.
        EXPECT_EQ(loaded[k]->Url(), "mqtt://central.example:1884, mqtt://10.0.0.2:1883") << k;
    }
    const drvhost::MqttSettings overridden =
        *drvhost::LoadMqttSettings(fromSite, site.path, {"mqtt://other"}, "site file");
    ASSERT_EQ(overridden.brokers.size(), 1u);
    EXPECT_EQ(overridden.brokers[0].host, "other");
}

// Without a silence of its own, a line waits 3.5 characters up to 19200 baud and a fixed 1.75 ms
// above that, as Modbus RTU has it. A character is a start bit, 8 data bits, a parity bit if there
// is one, and the stop bits: 10 for N and 1, 11 for E and 1, 12 for O and 2. At 9600 baud with 10
// bits that is 35 / 9600, about 3.65 ms.
TEST(SiteFile, SilenceBetweenFrames) {
    const struct {
        int baud;
        char parity;
        int stopBits;
        // With no value the silence is worked out from the speed and the framing. A value given
        // wins over both rules, also when it is shorter: 0.5 ms at 115200 baud is kept and not
        // raised to 1.75 ms.
        std::optional<double> silenceMs;
        // At 38400 baud the 3.5 characters would be 35 / 38400, about 0.91 ms, so the expected
        // 1.75 ms shows that the fixed time is used there. 19200 still falls under the
        // calculation.
        double seconds;
    } kCases[] = {
        {9600, 'N', 1, std::nullopt, 3.5 * 10 / 9600},
        {9600, 'E', 1, std::nullopt, 3.5 * 11 / 9600},
        {9600, 'O', 2, std::nullopt, 3.5 * 12 / 9600},
        {19200, 'N', 2, std::nullopt, 3.5 * 11 / 19200},
        {38400, 'N', 1, std::nullopt, 0.00175},
        {230400, 'E', 2, std::nullopt, 0.00175},
        {9600, 'N', 1, 4.0, 0.004},
        {115200, 'N', 1, 0.5, 0.0005},
    };
    for (const auto& c : kCases) {
        // Starts from the defaults and sets just the four fields the silence depends on; no site
        // file is read.
        drvhost::SiteLine line;
        line.baud = c.baud;
        line.parity = c.parity;
        line.stopBits = c.stopBits;
        line.silenceMs = c.silenceMs;
        EXPECT_DOUBLE_EQ(drvhost::FrameSilenceSeconds(line), c.seconds)
            << c.baud << " " << c.parity << " " << c.stopBits;
    }
}

// A line with one good device, for cases that spoil one key of a line.
std::string LineWith(const std::string& key) {
    return "lines:\n  - port: simulate\n    " + key +
           "\n    devices:\n      - {plugin: lib/qk52v_dr.so, slave: 1, dataId: 1}\n";
}

// A line with a device that has `key` besides its good ones.
std::string DeviceWith(const std::string& key) {
    return "lines:\n  - port: simulate\n    devices:\n      - plugin: lib/qk52v_dr.so\n"
           "        slave: 1\n        dataId: 1\n        " +
           key + "\n";
}

// A good site whose "mqtt" key, at line 5, is `mqtt`.
std::string MqttWith(const std::string& mqtt) {
    return "lines:\n  - port: simulate\n    devices:\n"
           "      - {plugin: lib/qk52v_dr.so, slave: 1, dataId: 1}\nmqtt:" +
           mqtt + "\n";
}

// Each row is one file that must be refused with a UsageError giving the path, the row at fault
// and the reason. The helpers above keep a file good but for one key, so the fault reported is the
// one meant. Limits are tried from outside, such as timeouts of 0 and 60001 for a range of 1 to
// 60000.
TEST(SiteFile, RefusesBadFilesNamingTheLineAndKey) {
    // The first fault ends the reading, and some rows hold more than one to fix the order. "lines:
    // []" with "line: x" must report the unknown key, not the empty list, so a misspelt key is
    // named before its absence is. A plug-in that does not exist is reported although the slave is
    // missing as well.
    const struct {
        const char* what;
        std::string yaml;
        int line;
        // It may stop early, since only the start of the real message is compared; this keeps
        // system texts, such as the reason a name does not resolve, out of the table. An "@"
        // stands for the temporary folder and so cannot be used as itself.
        const char* message;  // the text after "line N: "
    } kCases[] = {
        {"syntax", "lines:\n  - port: [simulate\n    devices: []\n", 3,
         "not YAML: end of sequence flow"},
        {"empty file", "", 1, "the top level must be a map with the key lines"},
        {"top level a list", "- port: simulate\n", 1, "the top level must be a map"},
        {"unknown top-level key", "lines: []\nline: x\n", 2, "unknown key \"line\" in a site"},
        {"only an unknown key", "# nothing\nsites: x\n", 2, "unknown key \"sites\""},
        {"lines missing", "{}\n", 1, "key \"lines\" is missing"},
        {"lines empty", "\nlines: []\n", 2, "key \"lines\": needs a list of at least one line"},
        {"lines a map", "lines:\n  port: simulate\n", 1, "key \"lines\": needs a list"},
        {"line not a map", "lines:\n  - simulate\n", 2, "each entry of \"lines\" must be a map"},
        {"unknown key in a line", LineWith("bauds: 9600"), 3,
         "unknown key \"bauds\" in a line (keys: port, name, baud, parity, stopBits, timeout, "
         "retries, "
         "silence, offlineAfter, backoff, backoffLimit, devices)"},
        {"key given twice", LineWith("port: simulate"), 3,
         "key \"port\" is given twice (first at line 2)"},
        {"port missing", "lines:\n  - baud: 9600\n    devices: []\n", 2, "key \"port\" is missing"},
        {"port empty", "lines:\n  - port: \"\"\n", 2, "key \"port\": has no value"},
        {"port a list", "lines:\n  - port: [a, b]\n", 2,
         "key \"port\": needs one value, not a list or a map"},
        {"server without a port number", "lines:\n  - port: tcp://localhost\n", 2,
         "key \"port\": tcp://localhost names no port number (HOST:PORT)"},
        {"server port out of range", "lines:\n  - port: modbus-tcp://localhost:65536\n", 2,
         "key \"port\": modbus-tcp://localhost:65536: \"65536\" is not a port number from 1 to "
         "65535"},
        {"server without a host", "lines:\n  - port: tcp://:4001\n", 2,
         "key \"port\": tcp://:4001 names no host"},
        {"server name that does not resolve", "lines:\n  - port: tcp://no-such-host.invalid:4001\n",
         2,
         "key \"port\": server name no-such-host.invalid in tcp://no-such-host.invalid:4001 does "
         "not resolve: "},
        {"baud not a line speed", LineWith("baud: 12345"), 3,
         "key \"baud\": 12345 is not a line speed (1200, 2400, ..., 115200, 230400)"},
        {"baud no number", LineWith("baud: fast"), 3, "key \"baud\": fast is not a line speed"},
        {"baud no value", LineWith("baud:"), 3, "key \"baud\": has no value"},
        {"parity", LineWith("parity: X"), 3, "key \"parity\": X is not N, E or O"},
        {"parity in lower case", LineWith("parity: e"), 3, "key \"parity\": e is not N, E or O"},
        {"stop bits", LineWith("stopBits: 3"), 3,
         "key \"stopBits\": 3 is not a whole number from 1 to 2"},
        {"timeout zero", LineWith("timeout: 0"), 3,
         "key \"timeout\": 0 is not a whole number from 1 to 60000"},
        {"timeout too long", LineWith("timeout: 60001"), 3, "key \"timeout\": 60001 is not"},
        {"timeout a fraction", LineWith("timeout: 2.5"), 3, "key \"timeout\": 2.5 is not"},
        {"retries", LineWith("retries: 11"), 3,
         "key \"retries\": 11 is not a whole number from 0 to 10"},
        {"retries negative", LineWith("retries: -1"), 3, "key \"retries\": -1 is not"},
        {"silence zero", LineWith("silence: 0"), 3,
         "key \"silence\": 0 is not a number from 0.001 to 1000"},
        {"silence no number", LineWith("silence: short"), 3, "key \"silence\": short is not"},
        {"offline after zero", LineWith("offlineAfter: 0"), 3,
         "key \"offlineAfter\": 0 is not a whole number from 1"},
        {"backoff zero", LineWith("backoff: 0"), 3, "key \"backoff\": 0 is not a number from"},
        {"backoff a map", LineWith("backoff: {s: 1}"), 3,
         "key \"backoff\": needs one value, not a list or a map"},
        {"backoff limit below backoff", LineWith("backoffLimit: 3"), 3,
         "key \"backoffLimit\": 3 is less than backoff (5)"},
        {"devices missing", "lines:\n  - port: simulate\n", 2, "key \"devices\" is missing"},
        {"devices empty", "lines:\n  - port: simulate\n    devices: []\n", 3,
         "key \"devices\": needs a list of at least one device"},
        {"device not a map", "lines:\n  - port: simulate\n    devices:\n      - 7\n", 4,
         "each entry of \"devices\" must be a map"},
        {"unknown key in a device", DeviceWith("intervall: 2"), 7,
         "unknown key \"intervall\" in a device (keys: plugin, slave, dataId, name, settings, "
         "workdir, interval, unit)"},
        {"plugin missing", "lines:\n  - port: simulate\n    devices:\n      - {slave: 1}\n", 4,
         "key \"plugin\" is missing"},
        {"plugin that does not exist",
         "lines:\n  - port: simulate\n    devices:\n      - plugin: none.so\n", 4,
         "key \"plugin\": plug-in file @/site/none.so does not exist"},
        {"slave missing",
         "lines:\n  - port: simulate\n    devices:\n      - plugin: lib/qk52v_dr.so\n", 4,
         "key \"slave\" is missing"},
        {"slave broadcast",
         "lines:\n  - port: simulate\n    devices:\n      - plugin: lib/qk52v_dr.so\n"
         "        slave: 0\n",
         5, "key \"slave\": 0 is not a whole number from 1 to 247"},
        {"slave 248",
         "lines:\n  - port: simulate\n    devices:\n      - plugin: lib/qk52v_dr.so\n"
         "        slave: 248\n",
         5, "key \"slave\": 248 is not"},
        {"data id missing",
         "lines:\n  - port: simulate\n    devices:\n      - plugin: lib/qk52v_dr.so\n"
         "        slave: 1\n",
         4, "key \"dataId\" is missing"},
        {"data id zero",
         "lines:\n  - port: simulate\n    devices:\n      - plugin: lib/qk52v_dr.so\n"
         "        slave: 1\n        dataId: 0\n",
         6, "key \"dataId\": 0 is not a whole number from 1 to 4294967295"},
        {"data id too big",
         "lines:\n  - port: simulate\n    devices:\n      - plugin: lib/qk52v_dr.so\n"
         "        slave: 1\n        dataId: 4294967296\n",
         6, "key \"dataId\": 4294967296 is not"},
        // A NUL ended the number for the parser: "101\0" was data id 101.
        {"data id with a NUL",
         "lines:\n  - port: simulate\n    devices:\n      - plugin: lib/qk52v_dr.so\n"
         "        slave: 1\n        dataId: \"101\\0\"\n",
         6, "key \"dataId\": 101\\x00 is not a whole number from 1 to 4294967295"},
        {"slave with a NUL and more",
         "lines:\n  - port: simulate\n    devices:\n      - plugin: lib/qk52v_dr.so\n"
         "        slave: \"7\\0junk\"\n",
         5, "key \"slave\": 7\\x00junk is not a whole number from 1 to 247"},
        {"interval with a NUL", DeviceWith("interval: \"2.5\\0\""), 7,
         "key \"interval\": 2.5\\x00 is not a number from 0.001 to 86400"},
        {"baud with a NUL", LineWith("baud: \"9600\\0\""), 3,
         "key \"baud\": 9600\\x00 is not a line speed"},
        {"retries with a line break", LineWith("retries: \"1\\n\""), 3,
         "key \"retries\": 1\\x0a is not a whole number from 0 to 10"},
        {"interval with leading white space", DeviceWith("interval: \"\\r5\""), 7,
         "key \"interval\": \\x0d5 is not a number"},
        // A second document was left unread, whatever it said.
        {"second document", DeviceWith("interval: 5\n---\nlines: []"), 8,
         "a second YAML document (after ---); a site file holds one, its top level a map "
         "with the key lines"},
        {"empty second document", DeviceWith("interval: 5\n---"), 8,
         "a second YAML document (after ---)"},
        // yaml-cpp hands out empty documents without end for this text:
        // reading them all held the run and took its memory.
        {"documents without end",
         ",ines:\n  - port: /dev/ttyS.=\n    \n    devices: [{plugin: plugin.so, slave: Flight: "
         "11\n",
         1, "a second YAML document"},
        {"settings that do not exist", DeviceWith("settings: none.json"), 7,
         "key \"settings\": settings file @/site/none.json does not exist"},
        {"workdir that does not exist", DeviceWith("workdir: ../none"), 7,
         "key \"workdir\": @/none is not a directory"},
        {"workdir that is a file", DeviceWith("workdir: mode1.json"), 7,
         "key \"workdir\": @/site/mode1.json is not a directory"},
        {"interval zero", DeviceWith("interval: 0"), 7,
         "key \"interval\": 0 is not a number from 0.001 to 86400"},
        {"interval no number", DeviceWith("interval: often"), 7, "key \"interval\": often"},
        {"slave twice on a line",
         "lines:\n  - port: simulate\n    devices:\n"
         "      - {plugin: lib/qk52v_dr.so, slave: 2, dataId: 1}\n"
         "      - {plugin: lib/qk52v_dr.so, slave: 2, dataId: 2}\n",
         5, "key \"slave\": slave 2 is already on this line (line 4)"},
        {"data id twice on a line",
         "lines:\n  - port: simulate\n    devices:\n"
         "      - {plugin: lib/qk52v_dr.so, slave: 1, dataId: 7}\n"
         "      - {plugin: lib/qk52v_dr.so, slave: 2, dataId: 7}\n",
         5,
         "key \"dataId\": data id 7 is already given at line 4: history rows are kept by data "
         "id, so two devices would mix their records"},
        {"data id twice in the site",
         "lines:\n  - port: simulate\n    devices:\n"
         "      - {plugin: lib/qk52v_dr.so, slave: 1, dataId: 7}\n"
         "  - port: simulate\n    devices:\n"
         "      - {plugin: lib/qk52v_dr.so, slave: 1, dataId: 7}\n",
         7, "key \"dataId\": data id 7 is already given at line 4: history rows are kept"},
        {"port on two lines",
         "lines:\n  - port: /dev/ttyUSB0\n    devices:\n"
         "      - {plugin: lib/qk52v_dr.so, slave: 1, dataId: 1}\n"
         "  - port: /dev/../dev/ttyUSB0\n    devices:\n"
         "      - {plugin: lib/qk52v_dr.so, slave: 1, dataId: 2}\n",
         5, "key \"port\": /dev/ttyUSB0 is already the port of the line at line 2"},
        {"name with a slash", LineWith("name: bay/1"), 3,
         "key \"name\": \"bay/1\" may hold only A-Z, a-z, 0-9, '.', '_' and '-', not '/'"},
        {"name with a wildcard", LineWith("name: bay+"), 3, "key \"name\": \"bay+\" may hold only"},
        {"name too long", LineWith("name: " + std::string(65, 'n')), 3,
         "key \"name\": \"nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn\" "
         "is 65 bytes, more than 64"},
        {"name empty", LineWith("name: \"\""), 3, "key \"name\": has no value"},
        {"names that clash",
         "lines:\n  - port: simulate\n    name: bay1\n    devices:\n"
         "      - {plugin: lib/qk52v_dr.so, slave: 1, dataId: 1}\n"
         "  - port: simulate\n    name: bay1\n    devices:\n"
         "      - {plugin: lib/qk52v_dr.so, slave: 1, dataId: 2}\n",
         7,
         "key \"name\": \"bay1\" is already the name of the line at line 3: its topics on the "
         "broker would be the same"},
        {"two simulated lines with a broker and no names",
         TwoLines("simulate", "simulate") + "mqtt:\n  url: mqtt://127.0.0.1\n", 2,
         "key \"name\" is missing: the line publishes its health to the broker under its name, "
         "and its port's base name \"simulate\" is not unique in the site"},
        {"a server's line with a broker and no name",
         TwoLines("simulate", "tcp://127.0.0.1:4001") + "mqtt:\n  url: mqtt://127.0.0.1\n", 5,
         "key \"name\" is missing: the line publishes its health to the broker under its name, "
         "and a server's line takes no name from its port"},
        {"a port's base name a given name takes",
         "lines:\n  - port: simulate\n    name: ttyUSB0\n    devices:\n"
         "      - {plugin: lib/qk52v_dr.so, slave: 1, dataId: 1}\n"
         "  - port: /dev/ttyUSB0\n    devices:\n"
         "      - {plugin: lib/qk52v_dr.so, slave: 1, dataId: 2}\n"
         "mqtt:\n  url: mqtt://127.0.0.1\n",
         6,
         "key \"name\" is missing: the line publishes its health to the broker under its name, "
         "and its port's base name \"ttyUSB0\" is not unique in the site"},
        {"a port's base name unsafe in a topic",
         "lines:\n  - port: \"/dev/serial/by-id/usb-RS485 adapter\"\n    devices:\n"
         "      - {plugin: lib/qk52v_dr.so, slave: 1, dataId: 1}\n"
         "mqtt:\n  url: mqtt://127.0.0.1\n",
         2,
         "key \"name\" is missing: the line publishes its health to the broker under its name, "
         "and its port's base name \"usb-RS485 adapter\" may hold only"},
        {"mqtt a URL", MqttWith(" mqtt://127.0.0.1"), 5,
         "key \"mqtt\": needs a map of the broker's settings (url, ...)"},
        {"mqtt empty", MqttWith(""), 5, "key \"mqtt\": needs a map"},
        {"mqtt a list", MqttWith(" [url, prefix]"), 5, "key \"mqtt\": needs a map"},
        {"mqtt member a map", MqttWith("\n  qos: 1\n  url: {host: x, port: 1883}"), 7,
         "mqtt key \"url\" needs one URL or a list of them, not a map"},
        {"mqtt member a list", MqttWith("\n  prefix:\n    - a\n    - b"), 6,
         "mqtt key \"prefix\" needs one value, not a list or a map"},
        {"mqtt member with no value", MqttWith("\n  url: mqtt://x\n  prefix:"), 7,
         "mqtt key \"prefix\" has no value"},
        {"mqtt member twice", MqttWith("\n  qos: 0\n  keepAlive: 10\n  qos: 1"), 8,
         "mqtt key \"qos\" is given twice (first at line 6)"},
        {"mqtt key not a name", MqttWith("\n  [a, b]: 1"), 6, "a key must be a name"},
        {"mqtt url an empty list", MqttWith("\n  url: []"), 6,
         "mqtt key \"url\" needs at least one URL"},
        {"mqtt url entry a list", MqttWith("\n  url:\n    - mqtt://a\n    - [mqtt://b]"), 8,
         "mqtt key \"url\" entry 2 needs one URL"},
        {"mqtt url entry a map", MqttWith("\n  url:\n    - {host: b}\n    - mqtt://a"), 7,
         "mqtt key \"url\" entry 1 needs one URL"},
        {"mqtt url entry empty", MqttWith("\n  url:\n    - mqtt://a\n    - \"\""), 8,
         "mqtt key \"url\" entry 2 needs one URL"},
        {"commit interval zero", LineWith("retries: 1") + "commitInterval: 0\n", 6,
         "key \"commitInterval\": 0 is not a number from 0.01 to 3600"},
        {"commit interval too long", LineWith("retries: 1") + "commitInterval: 3601\n", 6,
         "key \"commitInterval\": 3601 is not a number from 0.01 to 3600"},
        {"commit interval with a unit", LineWith("retries: 1") + "commitInterval: 1s\n", 6,
         "key \"commitInterval\": 1s is not a number"},
    };
    for (const auto& c : kCases) {
        // A new folder for each case, so nothing written for one can make the next pass or fail.
        TempDir dir;
        MakeSiteFolder(dir);
        const std::string path = dir / "site/site.yaml";
        WriteText(path, c.yaml);
        std::string expected = "site file " + path + ", line " + std::to_string(c.line) + ": ";
        for (const char* at = c.message; *at != '\0'; ++at) {
            // The folder is known only now, so the "@" is replaced here: "@/site/none.json"
            // becomes the full path that the reader gives after resolving "none.json". Here "@" is
            // the temporary folder itself, not the site folder in it.
            expected += *at == '@' ? dir.Path() : std::string(1, *at);
        }
        try {
            drvhost::LoadSiteFile(path);
            // Reached when nothing was thrown. It records the failure without leaving the test, so
            // the remaining cases still run. An exception of another type is not caught below and
            // ends the whole table.
            ADD_FAILURE() << "accepted: " << c.what;
        } catch (const tools::UsageError& error) {
            const std::string message = error.what();
            // Searching backwards from position 0 can match at the start alone, so this asks
            // whether the message begins with the expected text.
            EXPECT_EQ(message.rfind(expected, 0), 0u) << c.what << "\n  " << message;
            // The message has to stay on one line even when the value holds a line break: retries
            // of "1\n" must be shown as 1\x0a.
            EXPECT_EQ(message.find('\n'), std::string::npos) << c.what;
        }
    }
}

// Two names of one device are one port, whichever comes first: a link to a
// pseudo-terminal and its /dev/pts/N path, a link to a link. Another device,
// and ports that do not exist yet under other names, are other ports.
TEST(SiteFile, ComparesPortsByTheDevicesTheyLeadTo) {
    // Both peers live until the end of the test because the links lead to their devices. Two are
    // needed to show that different pseudo-terminals stay different ports.
    const PtyPeer peer;
    const PtyPeer other;
    // With an empty port the links below would have no device to lead to, so the test stops before
    // the table is built.
    ASSERT_FALSE(peer.Port().empty());
    ASSERT_FALSE(other.Port().empty());
    const std::string& pts = peer.Port();
    const struct {
        const char* what;
        std::string first;
        std::string second;
        // It is compared in full. The part "which leads to" appears when the second port is
        // written differently from its device, and "named there" when the first one is. For a
        // device path after a link only the latter is expected, for a link after a device path
        // only the former.
        std::string message;  // after "key \"port\": "; empty: both lines are taken
    } kCases[] = {
        {"link, then device path", "@/line", pts,
         pts + " is already the port of the line at line 2, named there @/line"},
        {"device path, then link", pts, "@/line",
         "@/line (which leads to " + pts + ") is already the port of the line at line 2"},
        {"link to a link, then link", "@/again", "@/line",
         "@/line (which leads to " + pts +
             ") is already the port of the line at line 2, named there @/again"},
        {"relative link, then device path", "line", pts,
         pts + " is already the port of the line at line 2, named there @/line"},
        {"two pseudo-terminals", pts, other.Port(), ""},
        {"a link and another pseudo-terminal", "@/line", other.Port(), ""},
        {"two ports that do not exist yet", "@/ttyA", "@/ttyB", ""},
    };
    for (const auto& c : kCases) {
        TempDir dir;
        MakeSiteFolder(dir);
        std::filesystem::create_symlink(pts, dir / "site/line");
        // Two steps from the device: following a link once would give site/line, so the links have
        // to be followed to their end for the ports to compare equal.
        std::filesystem::create_symlink(dir / "site/line", dir / "site/again");
        const std::string folder = dir / "site";
        // Here "@" is the site folder, where both links are, unlike in the refusal table. It is
        // replaced in the ports as well as in the messages.
        const auto inSite = [&](const std::string& text) {
            std::string out;
            for (const char at : text) out += at == '@' ? folder : std::string(1, at);
            return out;
        };
        const std::string path = folder + "/site.yaml";
        WriteText(path, TwoLines(inSite(c.first), inSite(c.second)));
        try {
            const drvhost::SiteConfig site = drvhost::LoadSiteFile(path);
            // Reached when the file was accepted. For a case that should be refused the expected
            // message is not empty, so this fails and prints the text that was missing.
            EXPECT_EQ(c.message, "") << c.what << ": accepted";
            ASSERT_EQ(site.lines.size(), 2u);
            // The resolved device is used for the comparison alone; the line keeps the path of the
            // link. A link can lead to another device later, and the site goes on naming the link.
            EXPECT_EQ(site.lines[1].port, inSite(c.second)) << c.what;
        } catch (const tools::UsageError& error) {
            // A case that should be accepted fails here as well, since its empty message leaves
            // the expected text ending after "port". The row is 5 because the second line is the
            // one refused.
            EXPECT_EQ(std::string(error.what()),
                      "site file " + path + ", line 5: key \"port\": " + inSite(c.message))
                << c.what;
        }
    }
}

// Two names of one server are one port: a name and the address it resolves
// to, and the two framings on one server. Another port of the same host is
// another server.
TEST(SiteFile, ComparesServersByTheAddressesTheyResolveTo) {
    const struct {
        const char* what;
        std::string first;
        std::string second;
        // "which leads to" gives the bare address and port without a scheme, so it is expected
        // even when the second URL already holds the address. For the same reason the first URL is
        // always repeated after "named there".
        std::string message;  // after "key \"port\": "; empty: both lines are taken
    } kCases[] = {
        {"a name, then its address", "tcp://localhost:4001", "tcp://127.0.0.1:4001",
         "tcp://127.0.0.1:4001 (which leads to 127.0.0.1:4001) is already the port of the line "
         "at line 2, named there tcp://localhost:4001"},
        {"an address, then a name for it", "tcp://127.0.0.1:4001", "tcp://localhost:4001",
         "tcp://localhost:4001 (which leads to 127.0.0.1:4001) is already the port of the line "
         "at line 2, named there tcp://127.0.0.1:4001"},
        {"both framings on one server", "tcp://127.0.0.1:502", "modbus-tcp://127.0.0.1:502",
         "modbus-tcp://127.0.0.1:502 (which leads to 127.0.0.1:502) is already the port of the "
         "line at line 2, named there tcp://127.0.0.1:502"},
        {"two ports of one host", "tcp://127.0.0.1:4001", "tcp://localhost:4002", ""},
        {"a gateway and a serial server", "modbus-tcp://127.0.0.1:502", "tcp://127.0.0.1:4001", ""},
    };
    for (const auto& c : kCases) {
        TempDir dir;
        MakeSiteFolder(dir);
        const std::string path = dir / "site/site.yaml";
        WriteText(path, TwoLines(c.first, c.second));
        try {
            const drvhost::SiteConfig site = drvhost::LoadSiteFile(path);
            EXPECT_EQ(c.message, "") << c.what << ": accepted";
            ASSERT_EQ(site.lines.size(), 2u);
            // Both URLs are kept as they were written. The address found for the comparison does
            // not replace the name, so a host name stays a host name in the settings.
            EXPECT_EQ(site.lines[0].port, c.first) << c.what;
            EXPECT_EQ(site.lines[1].port, c.second) << c.what;
        } catch (const tools::UsageError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "site file " + path + ", line 5: key \"port\": " + c.message)
                << c.what;
        }
    }
}

// A line's name in its topics: the key "name", else its port's base name
// where that is safe and no other line has or would take it; without a
// broker, a line that has neither keeps working without a name.
TEST(SiteFile, NamesEachLine) {
    // Left open after "dataId: " on purpose; the lambda below adds the number and the closing
    // brackets.
    const std::string device = "    devices: [{plugin: lib/qk52v_dr.so, slave: 1, dataId: ";
    // Builds one entry of "lines". Further keys can follow in `keys` after a line break and four
    // spaces. Entries of one file need different data ids, or the reader would refuse the file
    // before the names matter.
    const auto line = [&](const std::string& keys, int dataId) {
        return "  - " + keys + "\n" + device + std::to_string(dataId) + "}]\n";
    };
    // Appended to the end of a file, this gives the site a broker. Names are then needed for the
    // topics, and a line without a usable one is refused; the refusal table has those cases.
    const std::string broker = "mqtt:\n  url: mqtt://127.0.0.1\n";
    const struct {
        const char* what;
        std::string yaml;
        // One name for each line, in the order of the file; empty means that the line has none. A
        // base name counts as taken only if another line gives it as its name or would fall back
        // to it: /dev/serial/ttyUSB0, named "other", leaves "ttyUSB0" to /dev/ttyUSB0.
        std::vector<std::string> names;
    } kCases[] = {
        {"given names",
         "lines:\n" + line("port: simulate\n    name: bay-1.a_B", 1) +
             line("port: tcp://127.0.0.1:4001\n    name: gw2", 2) + broker,
         {"bay-1.a_B", "gw2"}},
        {"a serial port's base name",
         "lines:\n" + line("port: /dev/ttyUSB0", 1) + broker,
         {"ttyUSB0"}},
        {"one simulated line", "lines:\n" + line("port: simulate", 1) + broker, {"simulate"}},
        // Only a name given is held to the topic words: no one chose the port's.
        {"a port's base name that is a topic word",
         "lines:\n" + line("port: /dev/line", 1) + broker,
         {"line"}},
        {"a simulated line beside a named one",
         "lines:\n" + line("port: simulate", 1) + line("port: simulate\n    name: second", 2) +
             broker,
         {"simulate", "second"}},
        {"two ports with one base name, one of them named",
         "lines:\n" + line("port: /dev/ttyUSB0", 1) +
             line("port: /dev/serial/ttyUSB0\n    name: other", 2) + broker,
         {"ttyUSB0", "other"}},
        {"without a broker, a clash leaves both unnamed",
         "lines:\n" + line("port: simulate", 1) + line("port: simulate", 2),
         {"", ""}},
        {"without a broker, a server's line has no name",
         "lines:\n" + line("port: tcp://127.0.0.1:4001", 1) + line("port: /dev/ttyS1", 2),
         {"", "ttyS1"}},
    };
    for (const auto& c : kCases) {
        TempDir dir;
        MakeSiteFolder(dir);
        WriteText(dir / "site/site.yaml", c.yaml);
        // These files must all be accepted, so a refusal is the failure here. It is caught to
        // report the case and its message and to go on with the next.
        try {
            const drvhost::SiteConfig site = drvhost::LoadSiteFile(dir / "site/site.yaml");
            std::vector<std::string> names;
            for (const drvhost::SiteLine& read : site.lines) names.push_back(read.name);
            // Comparing the whole lists also checks the number of lines, so a line lost in reading
            // cannot go unseen.
            EXPECT_EQ(names, c.names) << c.what;
        } catch (const tools::UsageError& error) {
            ADD_FAILURE() << c.what << ": " << error.what();
        }
    }
}

// These faults concern the file as a whole, so the message has the path and the reason but no row.
// The kind of file is checked before its text is used: /dev/null reads as empty and would
// otherwise be refused for its missing top-level map, which would not tell the user what is wrong.
TEST(SiteFile, RefusesAFileItCannotRead) {
    TempDir dir;
    const struct {
        // The paths are absolute, so they come back in the message just as they were given.
        std::string path;
        const char* reason;
    } kCases[] = {
        {dir / "none.yaml", "does not exist"},
        {dir.Path(), "is a directory, not a regular file"},
        {"/dev/null", "is a character device, not a regular file"},
    };
    for (const auto& c : kCases) {
        try {
            drvhost::LoadSiteFile(c.path);
            ADD_FAILURE() << "accepted: " << c.path;
        } catch (const tools::UsageError& error) {
            // Compared in full, which also shows that no ", line N" was put in after the path.
            EXPECT_EQ(std::string(error.what()), "site file " + c.path + ": " + c.reason);
        }
    }
}

}  // namespace
}  // namespace e2e
