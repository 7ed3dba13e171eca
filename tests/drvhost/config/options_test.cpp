// drvhost's command line: what it takes and what it refuses.
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/drvhost/config/default_line.h"
#include "tests/support/e2e_support.h"
#include "tools/common/command_line.h"
#include "tools/drvhost/config/one_device_site.h"
#include "tools/drvhost/config/options.h"

namespace e2e {
namespace {

// Runs argument lists through the drvhost command-line parser and checks the options that come
// out, the one-device site built from them, or the message of the UsageError they end in. Parse
// puts the program name in front, as argv has it, and hands the parser pointers into its own copy
// of the list. OneDevice takes the same list one stage further, into a SiteConfig. Tests of
// defaults and values read fields from either stage, while the refusal tables expect an exception
// and compare its text. Each test builds its own arguments, so no state passes between tests and
// their order does not matter.
drvhost::HostOptions Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "drvhost");
    std::vector<const char*> argv;
    argv.reserve(args.size());
    // The program name has to be in args before this loop: an insert afterwards could move the
    // strings and leave these pointers dangling.
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    return drvhost::ParseHostOptions(static_cast<int>(argv.size()), argv.data());
}

// The command line's one device as the site of one line it stands for.
drvhost::SiteConfig OneDevice(std::vector<std::string> args) {
    // Both stages run here, so an exception from the parser and one from building the site reach
    // the caller alike. The refusal table relies on that.
    return drvhost::OneDeviceSite(Parse(std::move(args)));
}

// Just the plug-in and --simulate are given, so whatever else the site and the options hold is a
// default.
TEST(HostOptions, OneDeviceIsASiteOfOneLineWithTheSiteFilesDefaults) {
    const drvhost::SiteConfig defaults = OneDevice({"--plugin", QK_PLUGIN_PATH, "--simulate"});
    // An empty path marks a site that was read from no file.
    EXPECT_TRUE(defaults.path.empty());
    // An ASSERT, because lines[0] below would be undefined on an empty vector; an EXPECT would
    // carry on into it.
    ASSERT_EQ(defaults.lines.size(), 1u);
    const drvhost::SiteLine& line = defaults.lines[0];
    EXPECT_TRUE(line.simulate);
    ExpectDefaultLine(line);
    ASSERT_EQ(line.devices.size(), 1u);
    const drvhost::SiteDevice& device = line.devices[0];
    EXPECT_EQ(device.plugin, QK_PLUGIN_PATH);
    EXPECT_EQ(device.slave, 1);
    EXPECT_EQ(device.dataId, 1u);
    EXPECT_TRUE(device.settings.empty());
    // The default is the directory the process runs in, so the expected value is asked for at run
    // time and the test passes from any directory.
    EXPECT_EQ(device.workdir, std::filesystem::current_path().string());
    EXPECT_DOUBLE_EQ(device.intervalSeconds, 1.0);
    // Without a settings file there is no broker, and that shows as a JSON null rather than an
    // empty object.
    EXPECT_TRUE(defaults.mqtt.isNull());

    // The same arguments again, stopped after the first stage: cycles, write and the kept spans
    // are read from the options, not from the site.
    const auto options = Parse({"--plugin", QK_PLUGIN_PATH, "--simulate"});
    // Not given is kept apart from given as zero: here the optional is empty, while --cycles 0 in
    // the next test leaves one that holds 0.
    EXPECT_FALSE(options.cycles.has_value());
    EXPECT_FALSE(options.write.has_value());
    // Records, minute and hour rows each have their own kept span.
    EXPECT_EQ(options.historyKeepSeconds, 90 * 86400);
    // Spans are given in days and kept in seconds: 400 days are 34,560,000 s. The longest default,
    // 3660 days or 316,224,000 s, still fits the int these products are computed in.
    EXPECT_EQ(options.plotMinuteKeepSeconds, 400 * 86400);
    EXPECT_EQ(options.plotHourKeepSeconds, 3660 * 86400);
    // Three different values, so that an option stored in another's field would show.
    const auto set = Parse({"--plugin", QK_PLUGIN_PATH, "--simulate", "--history-days", "7",
                            "--plot-minute-days", "30", "--plot-hour-days", "0.5"});
    EXPECT_EQ(set.historyKeepSeconds, 7 * 86400);
    EXPECT_EQ(set.plotMinuteKeepSeconds, 30 * 86400);
    // Fractions of a day are taken: 0.5 * 86400 = 43200 s.
    EXPECT_EQ(set.plotHourKeepSeconds, 43200);
}

// Follows one long command line through both stages. Values for the whole run, such as --cycles
// and --history, are read from the options; those of the line and its device are read from the
// site made out of the same options.
TEST(HostOptions, EveryOptionReachesItsPlace) {
    TempDir dir;
    const std::string settings = dir / "s.json";
    // The file has to exist with valid JSON before the site is built, since its text is loaded
    // then and a missing settings file is refused.
    WriteText(settings, R"({"mqtt": {"prefix": "room"}})");
    // The plug-in is given in the joined --name=value form and the other options as two arguments,
    // so both forms are covered. The std::string is there because two C strings cannot be joined
    // with +.
    const std::vector<std::string> args{std::string("--plugin=") + QK_PLUGIN_PATH,
                                        "--port",
                                        "/dev/ttyS1",
                                        "--baud",
                                        "19200",
                                        "--parity",
                                        "E",
                                        "--stop-bits",
                                        "2",
                                        "--timeout",
                                        "250",
                                        "--retries",
                                        "0",
                                        "--silence",
                                        "2.5",
                                        "--offline-after",
                                        "5",
                                        "--backoff",
                                        "2",
                                        "--backoff-limit",
                                        "30",
                                        "--slave",
                                        "7",
                                        "--data-id",
                                        "4294967295",
                                        "--settings",
                                        settings,
                                        "--workdir",
                                        dir.Path(),
                                        "--interval",
                                        "0.25",
                                        "--cycles",
                                        "0",
                                        "--history",
                                        "/h.db",
                                        "--history-days",
                                        "0.5",
                                        "--events",
                                        "/e.jsonl",
                                        "--write",
                                        "100=7,8,9"};
    const auto all = Parse(args);
    EXPECT_EQ(all.plugin, QK_PLUGIN_PATH);
    EXPECT_EQ(all.port, "/dev/ttyS1");
    // An empty optional does not equal 0, so this also shows that a given zero is kept as a value.
    EXPECT_EQ(all.cycles, 0ul);
    EXPECT_EQ(all.history, "/h.db");
    EXPECT_EQ(all.historyKeepSeconds, 43200);
    EXPECT_EQ(all.events, "/e.jsonl");
    // Stops the test before the two dereferences below if the write was not taken.
    ASSERT_TRUE(all.write.has_value());
    EXPECT_EQ(all.write->address, 100);
    // The text 100=7,8,9 splits at the equals sign into the address 100 and one value per comma,
    // in the order written. The outer parentheses keep the macro from taking the commas in the
    // braces as its own argument separators.
    EXPECT_EQ(all.write->values, (std::vector<std::uint16_t>{7, 8, 9}));

    // Built from the options already parsed rather than through OneDevice, so both stages are
    // checked on one and the same parse.
    const drvhost::SiteConfig site = drvhost::OneDeviceSite(all);
    ASSERT_EQ(site.lines.size(), 1u);
    const drvhost::SiteLine& line = site.lines[0];
    EXPECT_FALSE(line.simulate);
    EXPECT_EQ(line.port, "/dev/ttyS1");
    EXPECT_EQ(line.baud, 19200);
    EXPECT_EQ(line.parity, 'E');
    EXPECT_EQ(line.stopBits, 2);
    EXPECT_EQ(line.timeoutMs, 250);
    // Zero retries is a valid choice, the lower end of the range 0 to 10 that the refusal table
    // names.
    EXPECT_EQ(line.retries, 0);
    EXPECT_EQ(line.silenceMs, 2.5);
    // This limit counts poll cycles, while the two backoff values below are in seconds and the
    // timeout and silence above in milliseconds.
    EXPECT_EQ(line.offlineAfterCycles, 5);
    EXPECT_DOUBLE_EQ(line.backoffSeconds, 2);
    EXPECT_DOUBLE_EQ(line.backoffLimitSeconds, 30);
    // at() throws when the line has no device, where [] would be undefined.
    const drvhost::SiteDevice& device = line.devices.at(0);
    EXPECT_EQ(device.slave, 7);
    // 4294967295 is 2^32 - 1, the largest value 32 unsigned bits hold. Reading the option through
    // a signed 32-bit integer would lose it.
    EXPECT_EQ(device.dataId, 4294967295u);
    EXPECT_EQ(device.settings, settings);
    EXPECT_EQ(device.workdir, dir.Path());
    EXPECT_DOUBLE_EQ(device.intervalSeconds, 0.25);
    // The broker is the settings file's, its paths taken from that file's folder.
    EXPECT_EQ(site.mqtt["prefix"], "room");
    EXPECT_EQ(site.mqttPath, settings);
    // The run configures the device from the text read for the broker, not
    // from a second read of the file.
    const auto& loaded = site.lines[0].devices[0].loadedSettings;
    // The pointer is null when nothing was loaded, so the test must stop here before following it.
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->device["mqtt"]["prefix"], "room");
}

// What a site file refuses, the command line refuses too, naming the option.
// A server is taken as written, not as a path from the working directory.
TEST(HostOptions, AServerPortIsTakenAsWritten) {
    // Both hosts are ones a machine knows without asking a network. That matters because a server
    // name that does not resolve is refused.
    for (const std::string port : {"tcp://localhost:4001", "modbus-tcp://127.0.0.1:502"}) {
        const drvhost::SiteConfig site = OneDevice({"--plugin", QK_PLUGIN_PATH, "--port", port});
        ASSERT_EQ(site.lines.size(), 1u);
        // Equality with the argument shows that no directory was put in front, unlike a relative
        // --site path, which is made absolute.
        EXPECT_EQ(site.lines[0].port, port);
        EXPECT_FALSE(site.lines[0].simulate);
    }
}

// The one line's name in its topics is its port's base name, every
// character a name may not hold made '_'.
TEST(HostOptions, OneDevicesLineIsNamedAfterItsPort) {
    const struct {
        // Holds whole arguments rather than a bare port, so that --simulate, which has no port,
        // fits the same table.
        std::vector<std::string> port;
        const char* name;
    } kCases[] = {
        {{"--simulate"}, "simulate"},
        {{"--port", "/dev/ttyUSB0"}, "ttyUSB0"},
        {{"--port", "/dev/serial/by-id/usb-RS485 adapter:1"}, "usb-RS485_adapter_1"},
        {{"--port", "tcp://localhost:4001"}, "localhost_4001"},
        {{"--port", "modbus-tcp://127.0.0.1:502"}, "127.0.0.1_502"},
        {{"--port", "/dev/" + std::string(70, 'x')},
         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
    };
    for (const auto& c : kCases) {
        std::vector<std::string> args{"--plugin", QK_PLUGIN_PATH};
        args.insert(args.end(), c.port.begin(), c.port.end());
        const drvhost::SiteConfig site = OneDevice(args);
        ASSERT_EQ(site.lines.size(), 1u);
        // The last argument is the port, or --simulate itself, and tells in a failure which case
        // it was.
        EXPECT_EQ(site.lines[0].name, c.name) << c.port.back();
    }
}

// Each case breaks one rule and names a piece of the message it must lead to. The option's name is
// mostly part of that piece, so a refusal for some other reason does not pass.
TEST(HostOptions, RefusesWhatItCannotTake) {
    // The odd lower limit 0.0000115741 is one second written in days, 1 / 86400. The piece may
    // stop early, as "does not resolve: " does where the reason follows.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } kCases[] = {
        {{"--simulate"}, "--plugin PATH is required"},
        {{"--simulate", "--port", "x"}, "exactly one of --port"},
        {{"--port", "tcp://localhost"}, "--port: tcp://localhost names no port number (HOST:PORT)"},
        {{"--port", "modbus-tcp://no-such-host.invalid:502"},
         "--port: server name no-such-host.invalid in modbus-tcp://no-such-host.invalid:502 does "
         "not resolve: "},
        {{"--simulate", "--slave", "248"}, "--slave: 248 is not a whole number from 1 to 247"},
        {{"--simulate", "--data-id", "0"}, "--data-id: 0 is not a whole number from 1 to"},
        {{"--simulate", "--baud", "12345"}, "--baud: 12345 is not a line speed"},
        {{"--simulate", "--parity", "X"}, "--parity: X is not N, E or O"},
        {{"--simulate", "--stop-bits", "3"}, "--stop-bits: 3 is not a whole number from 1 to 2"},
        {{"--simulate", "--retries", "11"}, "--retries: 11 is not a whole number from 0 to 10"},
        {{"--simulate", "--silence", "0"}, "--silence: 0 is not a number from 0.001 to 1000"},
        {{"--simulate", "--offline-after", "0"}, "--offline-after: 0 is not a whole number"},
        {{"--simulate", "--backoff", "2", "--backoff-limit", "1"},
         "--backoff-limit: 1 is less than backoff (2)"},
        {{"--simulate", "--interval", "0"}, "--interval: 0 is not a number from 0.001 to 86400"},
        {{"--simulate", "--timeout", "0"}, "--timeout: 0 is not a whole number from 1 to 60000"},
        {{"--simulate", "--parity", ""}, "--parity: has no value"},
        {{"--simulate", "--settings", "/nowhere.json"},
         "--settings: settings file /nowhere.json does not exist"},
        {{"--simulate", "--workdir", "/nowhere"}, "--workdir: /nowhere is not a directory"},
        {{"--simulate", "--cycles", "-1"}, "--cycles: \"-1\""},
        {{"--simulate", "--write", "1=2,,3"}, "\"\" is not a register value"},
        {{"--simulate", "--simulate=yes"}, "--simulate takes no value"},
        {{"--simulate", "--timeout"}, "--timeout needs a value"},
        {{"--simulate", "stray"}, "unexpected argument \"stray\""},
        {{"--simulate", "--history-days", "0"},
         "--history-days: \"0\" is not a number from 0.0000115741 to 36500"},
        {{"--simulate", "--plot-minute-days", "0"},
         "--plot-minute-days: \"0\" is not a number from 0.0000115741 to 36500"},
        {{"--simulate", "--plot-hour-days", "36501"},
         "--plot-hour-days: \"36501\" is not a number from 0.0000115741 to 36500"},
        {{"--simulate", "--history-queue", "0"}, "--history-queue: \"0\""},
        {{"--simulate", "--commit-interval", "0"},
         "--commit-interval: \"0\" is not a number from 0.01 to 3600"},
        {{"--simulate", "--commit-interval", "1s"}, "--commit-interval: \"1s\" is not a number"},
    };
    for (const auto& c : kCases) {
        std::vector<std::string> args = c.args;
        // rfind from position 0 asks whether the message starts with --plugin. That holds for the
        // first case alone, which is about the plug-in being absent; the others get one, or they
        // would fail for that reason instead of their own.
        if (std::string(c.message).rfind("--plugin", 0) != 0) {
            args.insert(args.begin(), {"--plugin", QK_PLUGIN_PATH});
        }
        // Just UsageError is caught. Any other exception leaves the test body and fails the test.
        try {
            OneDevice(args);
            // Reached when nothing was thrown. ADD_FAILURE records that and lets the loop go on,
            // so the remaining cases still run.
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const tools::UsageError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
    // One value here and 123 more from the loop make 124 registers, one above the 123 that a
    // single Modbus write of multiple registers can carry.
    std::vector<std::string> tooMany{"--plugin", "p", "--simulate", "--write", "0=1"};
    // back() is the text of the --write argument, so that argument has to stay last in the list.
    for (int i = 0; i < 123; ++i) tooMany.back() += ",1";
    EXPECT_THROW(Parse(tooMany), tools::UsageError);
}

// The limits in range messages, written as a person would write them.
TEST(NumberText, WritesNumbersAsPeopleDo) {
    // Fractions are rounded to six significant digits and written without an exponent: 123.456789
    // becomes 123.457, and 1 / 86400 becomes 0.0000115741. Whole numbers keep all their digits, as
    // the ten of 4294967295 show.
    const struct {
        double value;
        const char* text;
    } kCases[] = {
        {0, "0"},
        {1, "1"},
        {0.001, "0.001"},
        {0.5, "0.5"},
        {2.5, "2.5"},
        {1000, "1000"},
        {86400, "86400"},
        {36500, "36500"},
        {1000000, "1000000"},
        {4294967295, "4294967295"},
        {1.0 / 86400, "0.0000115741"},
        {123.456789, "123.457"},
        {-0.25, "-0.25"},
    };
    for (const auto& c : kCases) EXPECT_EQ(tools::NumberText(c.value), c.text) << c.value;
}

// The first half gives --site with the options that apply to a whole run and reads them back. The
// second half gives --site with options that describe one line or device, which the site file sets
// for itself.
TEST(HostOptions, SiteTakesTheRunWideOptionsOnly) {
    const auto site = Parse({"--site", "site.yaml", "--cycles", "3", "--history", "/h.db",
                             "--history-days", "1", "--history-queue", "20", "--commit-interval",
                             "0.25", "--events", "/e.jsonl", "--mqtt", "mqtt://broker"});
    // A relative site path is made absolute from the working directory during parsing.
    EXPECT_EQ(site.site, (std::filesystem::current_path() / "site.yaml").string());
    EXPECT_EQ(site.cycles, 3ul);
    EXPECT_EQ(site.history, "/h.db");
    EXPECT_EQ(site.historyKeepSeconds, 86400);
    EXPECT_EQ(site.historyQueue, 20u);
    EXPECT_EQ(site.commitSeconds, 0.25);
    EXPECT_EQ(site.events, "/e.jsonl");
    // --mqtt collects into a list, so a single broker is a list of one.
    EXPECT_EQ(site.mqtt, std::vector<std::string>{"mqtt://broker"});
    // Given again, a broker to fail over to, in the order given.
    EXPECT_EQ(Parse({"--site", "/s.yaml", "--mqtt", "mqtt://a", "--mqtt", "mqtts://b"}).mqtt,
              (std::vector<std::string>{"mqtt://a", "mqtts://b"}));
    // A run is of one kind: with --site the plug-in stays empty, and with a plug-in the site path
    // does, as the last of these checks shows.
    EXPECT_TRUE(site.plugin.empty());
    EXPECT_TRUE(Parse({"--site", "/s.yaml", "--help"}).help);
    // The plug-in path is just a string to the parser; nothing is loaded at this stage.
    EXPECT_TRUE(Parse({"--plugin", "/p.so", "--simulate"}).site.empty());

    // Messages that end in a colon and a space leave the reason after them open; the fuller ones
    // pin it down.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } kCases[] = {
        {{"--plugin", "/p.so"},
         "--plugin does not go with --site: each device in the site file names its plug-in"},
        {{"--port", "/dev/ttyS1"},
         "--port does not go with --site: the site file names each line's port"},
        {{"--simulate"}, "--simulate does not go with --site: "},
        {{"--baud", "19200"},
         "--baud does not go with --site: the site file sets each line's baud"},
        {{"--stop-bits", "2"}, "--stop-bits does not go with --site: "},
        {{"--retries", "0"}, "--retries does not go with --site: "},
        {{"--silence", "2"}, "--silence does not go with --site: "},
        {{"--offline-after", "2"}, "--offline-after does not go with --site: "},
        {{"--backoff", "2"}, "--backoff does not go with --site: "},
        {{"--backoff-limit", "2"}, "--backoff-limit does not go with --site: "},
        {{"--parity", "E"}, "--parity does not go with --site: "},
        {{"--slave", "2"},
         "--slave does not go with --site: the site file sets each device's slave"},
        {{"--data-id", "2"}, "--data-id does not go with --site: "},
        {{"--settings", "/s.json"}, "--settings does not go with --site: "},
        {{"--workdir", "/w"}, "--workdir does not go with --site: "},
        {{"--interval", "2"}, "--interval does not go with --site: "},
        {{"--timeout", "100"}, "--timeout does not go with --site: "},
        {{"--write", "1=2"}, "--write does not go with --site: "},
    };
    for (const auto& c : kCases) {
        // The clash must be found with --site before the other option and after it, and with the
        // same message, so it cannot depend on what was read first.
        for (const bool siteFirst : {true, false}) {
            std::vector<std::string> args = c.args;
            // Inserting at either end keeps an option next to its value; --site in between would
            // be taken for the value.
            args.insert(siteFirst ? args.begin() : args.end(), {"--site", "/s.yaml"});
            try {
                // Parsing alone has to refuse, so no site file is needed at /s.yaml.
                Parse(args);
                ADD_FAILURE() << "accepted: " << c.message;
            } catch (const tools::UsageError& error) {
                // rfind from position 0 wants the message at the very start, which is stricter
                // than the search anywhere in RefusesWhatItCannotTake.
                EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
            }
        }
    }
}

// Asking for help or the version is a success, whatever else is given; the
// program does nothing else.
TEST(HostOptions, HelpAndVersionAreAskedForAnywhere) {
    // Neither a plug-in nor a line is given, which an ordinary run would be refused for; a request
    // for help goes ahead of those checks.
    EXPECT_TRUE(Parse({"-h"}).help);
    EXPECT_TRUE(Parse({"--help"}).help);
    EXPECT_TRUE(Parse({"--port", "/dev/null", "-h"}).help);
    EXPECT_TRUE(Parse({"--version"}).version);
    // Just the program name and the space are fixed, so a new version number does not break the
    // test.
    EXPECT_EQ(drvhost::HostVersion().rfind("drvhost ", 0), 0u);
    // --version is a plain switch, and a value joined to it is refused as with --simulate=yes.
    EXPECT_THROW(Parse({"--version=1"}), tools::UsageError);
}

// The usage's --site paragraph names every form a site file takes.
TEST(HostOptions, UsageNamesEveryFormOfTheSiteFile) {
    const std::string usage = drvhost::HostUsage();
    const std::size_t site = usage.find("With --site FILE");
    // Has to stop here: substr throws when its start is npos.
    ASSERT_NE(site, std::string::npos);
    // The paragraph runs to the next blank line. Should it be the last one, find returns npos, the
    // length comes out larger than what is left, and substr cuts it to the end of the text.
    const std::string paragraph = usage.substr(site, usage.find("\n\n", site) - site);
    const char* const kForms[] = {"lines",
                                  "mqtt",
                                  "http",
                                  "members",
                                  "address",
                                  "port",
                                  "certFile",
                                  "keyFile",
                                  "usersFile",
                                  "tcp://HOST:PORT",
                                  "modbus-tcp://HOST:PORT",
                                  "simulate",
                                  "name",
                                  "baud",
                                  "parity",
                                  "stopBits",
                                  "timeout",
                                  "retries",
                                  "silence",
                                  "offlineAfter",
                                  "backoff",
                                  "backoffLimit",
                                  "devices",
                                  "plugin",
                                  "slave",
                                  "dataId",
                                  "settings",
                                  "workdir",
                                  "interval",
                                  "modbusServer",
                                  "idleTimeout",
                                  "unit"};
    for (const char* form : kForms) {
        EXPECT_NE(paragraph.find(form), std::string::npos) << form << " in:\n" << paragraph;
    }
}

// --site-id goes with a site file and with the command line's one device
// alike; given empty it is still given, and refused when settled.
TEST(HostOptions, SiteIdGoesWithEitherKindOfRun) {
    EXPECT_EQ(Parse({"--site", "s.yaml", "--site-id", "north"}).siteId, "north");
    // The parser keeps a space in the id as it stands.
    EXPECT_EQ(Parse({"--plugin", QK_PLUGIN_PATH, "--simulate", "--site-id", "n 2"}).siteId, "n 2");
    // The optional holds an empty string here. An empty optional would not equal it, so this check
    // and the next tell the two states apart.
    EXPECT_EQ(Parse({"--site", "s.yaml", "--site-id="}).siteId, "");
    EXPECT_FALSE(Parse({"--site", "s.yaml"}).siteId.has_value());
}

}  // namespace
}  // namespace e2e
