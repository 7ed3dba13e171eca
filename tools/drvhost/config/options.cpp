/*
 * Turns the command line into a HostOptions, which the rest of the program runs from, and holds
 * the usage text. ParseHostOptions walks the arguments once, storing each value or throwing
 * tools::UsageError at the first it cannot take, and weighs options against each other only after
 * the last one is read. The options that stand for site file keys go unread into siteKeys through
 * one table, and the same table serves to refuse them when a site file is given. An empty text or
 * an empty optional in the result means that the option was not given, so defaults from other
 * places can still apply.
 */
#include "tools/drvhost/config/options.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>

#include "tools/common/command_line.h"
#include "tools/drvhost/config/http_settings.h"
#include "tools/drvhost/config/modbus_server_settings.h"
#include "tools/drvhost/config/network_port.h"

namespace drvhost {
namespace {

// Counts the values of one --write; ParseWriteRequest compares it with the finished list, so 123
// values pass and 124 are refused.
constexpr std::size_t kMaxBlockWrite = 123;  // what one Modbus frame carries

// Makes a path absolute against the directory of the moment and tidies it as text alone: from
// /srv, "./ini/../a.db" becomes "/srv/a.db". Links are not followed and the file need not exist.
// An empty path stays empty, because the checks in ParseHostOptions read an empty text as an
// option that was not given.
std::string Absolute(const std::string& path) {
    return path.empty() ? path : std::filesystem::absolute(path).lexically_normal().string();
}

// Reads one number of a --write argument, the address as well as each value. `text` is the piece
// to read and `whole` the full argument, which the error repeats so that the user can find the bad
// piece in a long block.
std::uint16_t WordOf(const std::string& text, const std::string& whole) {
    long long value = 0;
    if (!tools::ParseInteger(text, 0, 0xFFFF, value)) {
        throw tools::UsageError("--write " + whole + ": \"" + text +
                                "\" is not a register value from 0 to 65535");
    }
    // The bounds handed to ParseInteger are those of the 16-bit type, so the narrowing loses
    // nothing.
    return static_cast<std::uint16_t>(value);
}

// The options of the one device and its line, with the site file's key each
// stands for.
const std::map<std::string, std::string>& SiteKeyOptions() {
    // Built at the first call and kept for the rest of the run, so the iterators both callers take
    // from it stay valid. An entry here does two things: ParseHostOptions accepts the option and
    // stores its text under the key, and RefuseSingleDeviceOption turns it away beside --site. The
    // value must therefore be the key exactly as the site file spells it.
    static const std::map<std::string, std::string> kKeys = {
        {"--baud", "baud"},
        {"--parity", "parity"},
        {"--stop-bits", "stopBits"},
        {"--timeout", "timeout"},
        {"--retries", "retries"},
        {"--silence", "silence"},
        {"--offline-after", "offlineAfter"},
        {"--backoff", "backoff"},
        {"--backoff-limit", "backoffLimit"},
        {"--slave", "slave"},
        {"--data-id", "dataId"},
        {"--interval", "interval"},
    };
    return kKeys;
}

// An option for one device, refused with a site file, which stands in for it.
void RefuseSingleDeviceOption(const std::string& option) {
    // Options with a field of their own in HostOptions, which the key table does not know; each
    // needs its own reason. An option found in neither table, such as --cycles or --history, falls
    // through both lookups and is accepted with a site file.
    static const std::map<std::string, std::string> kReasons = {
        {"--plugin", "each device in the site file names its plug-in"},
        {"--port", "the site file names each line's port"},
        {"--simulate", "a line of the site file takes the simulator with port: simulate"},
        {"--settings", "the site file names each device's settings"},
        {"--workdir", "the site file names each device's workdir"},
        {"--write", "a write is for one device; run drvhost without --site for it"},
    };
    // Throws on a match, so the key table is consulted only for options without a reason of their
    // own.
    const auto reason = kReasons.find(option);
    if (reason != kReasons.end()) {
        throw tools::UsageError(option + " does not go with --site: " + reason->second);
    }
    const auto key = SiteKeyOptions().find(option);
    if (key != SiteKeyOptions().end()) {
        // Chooses the noun of the message: these three keys belong to a device, the other nine of
        // the table to a line. So --slave gives "the site file sets each device's slave" and
        // --baud "the site file sets each line's baud". A new device key has to be named here too,
        // or the message will speak of a line.
        const bool deviceKey =
            key->second == "slave" || key->second == "dataId" || key->second == "interval";
        throw tools::UsageError(option + " does not go with --site: the site file sets each " +
                                (deviceKey ? "device's " : "line's ") + key->second);
    }
}

}  // namespace

// The text is one string literal, so the pointer stays valid for the whole run and is not to be
// freed. Defaults and ranges are written out by hand: a change to the 90, 400 and 3660 days, to
// the queue of 1000 or to a range checked in ParseHostOptions has to be repeated here.
const char* HostUsage() {
    return "usage: drvhost --plugin PATH (--port DEVICE | --simulate) [--baud 9600]\n"
           "               [--parity N|E|O] [--stop-bits 1|2] [--timeout MS] [--retries 1]\n"
           "               [--silence MS] [--offline-after 3] [--backoff S] [--backoff-limit S]\n"
           "               [--slave 1] [--data-id 1] [--settings FILE] [--workdir DIR]\n"
           "               [--interval SECONDS] [--cycles N] [--history FILE]\n"
           "               [--history-days D] [--plot-minute-days D] [--plot-hour-days D]\n"
           "               [--history-queue N] [--commit-interval S]\n"
           "               [--free-space-floor SIZE] [--events FILE]\n"
           "               [--write ADDR=VALUE[,VALUE...]] [--mqtt URL]\n"
           "               [--http [ADDR:]PORT] [--modbus-server [ADDR:]PORT]\n"
           "               [--members FILE] [--site-id ID]\n"
           "       drvhost --site FILE [--cycles N] [--history FILE] [--history-days D]\n"
           "               [--plot-minute-days D] [--plot-hour-days D]\n"
           "               [--history-queue N] [--commit-interval S] [--events FILE]\n"
           "               [--free-space-floor SIZE]\n"
           "               [--mqtt URL] [--http [ADDR:]PORT] [--modbus-server [ADDR:]PORT]\n"
           "               [--members FILE] [--site-id ID]\n"
           "       drvhost -h | --help | --version\n"
           "\n"
           "Loads a device plug-in and polls its devices over Modbus RTU lines. One device\n"
           "named on the command line is a site of one line with one device: its options\n"
           "are the site file's keys and are checked as the site file's are. For one\n"
           "device this means one retry of a failed exchange, offline only after\n"
           "--offline-after cycles without an answer, and a dataId on every events line.\n"
           "  --plugin PATH      the plug-in file (for example qk52v_dr.so)\n"
           "  --port DEVICE      the serial port of the device (for example /dev/ttyUSB0),\n"
           "                     or tcp://HOST:PORT for a serial server passing RTU frames\n"
           "                     on, or modbus-tcp://HOST:PORT for a Modbus TCP gateway\n"
           "  --simulate         poll the built-in simulator on a pseudo-terminal instead\n"
           "  --baud N           line speed, 1200 to 230400 (default 9600)\n"
           "  --parity P         N, E or O (default N); --stop-bits 1 or 2 (default 1)\n"
           "  --timeout MS       time for a whole exchange, request and reply, in\n"
           "                     milliseconds (default 1000)\n"
           "  --retries N        further tries of a failed exchange, 0 to 10 (default 1)\n"
           "  --silence MS       quiet kept before every request (default 3.5 character\n"
           "                     times, at least 1.75 ms above 19200 baud)\n"
           "  --offline-after N  whole cycles without an answer before the device is\n"
           "                     offline (default 3)\n"
           "  --backoff S        a device that answers again after going offline has its\n"
           "                     first cycle within S seconds (default 5): it is probed\n"
           "                     with its first read alone, spaced to allow that, at most\n"
           "  --backoff-limit S  S seconds apart (default 60, or the backoff when longer)\n"
           "  --slave N          Modbus slave address 1..247 (default 1)\n"
           "  --data-id N        the device's data id, 1 to 4294967295 (default 1)\n"
           "  --settings FILE    JSON settings object handed to the device; its member\n"
           "                     \"aoSetting\" fills the host's analogue-report settings\n"
           "  --workdir DIR      directory where the device looks for ./ini/ (default .)\n"
           "  --interval S       seconds from one polling cycle to the next (default 1)\n"
           "  --cycles N         stop after N polling cycles of each device (default: until\n"
           "                     interrupted)\n"
           "  --history FILE     SQLite history; the newest record is restored at start; a\n"
           "                     record that finds the file locked by another process\n"
           "                     waits in memory and is stored with the next one\n"
           "  --history-days D   delete rows more than D days older than the record being\n"
           "                     stored, in the same transaction, never more than the time\n"
           "                     measured since the last trim (default 90)\n"
           "  --plot-minute-days D, --plot-hour-days D\n"
           "                     the same for the plots' minute rows (default 400) and\n"
           "                     hour rows (default 3660); never fewer days than the\n"
           "                     records', nor hours than minutes\n"
           "  --history-queue N  records that may wait in memory for the history file (a\n"
           "                     full disk, a lock), 1 to 1000000 (default 1000); past it\n"
           "                     the oldest are dropped with their plot and alarm rows,\n"
           "                     and counted\n"
           "  --free-space-floor SIZE\n"
           "                     free space the history leaves on its file system, as\n"
           "                     512MiB, 2GB or 3% (default: 5% or 1GiB, whichever is\n"
           "                     less; 0: none); below it the oldest records are trimmed\n"
           "                     with their plot and alarm rows, never a message the\n"
           "                     broker has not acknowledged\n"
           "  --commit-interval S\n"
           "                     seconds from one commit of the history to the next,\n"
           "                     0.01 to 3600 (default: the site file's commitInterval,\n"
           "                     or 1): every device's rows and messages of that time go\n"
           "                     in one transaction, and nothing is sent to the broker\n"
           "                     before its commit\n"
           "  --events FILE      one JSON line per host call of a device, document, write\n"
           "                     outcome and error, each with the device's dataId, appended\n"
           "                     to the file (never emptied); it may not be any other file\n"
           "                     of the run\n"
           "  --write A=V[,V..]  write register A (or a block from A) before polling\n"
           "  --mqtt URL         publish to the broker mqtt://HOST[:PORT] or mqtts://HOST[:PORT]\n"
           "                     through an outbox in the history (needs --history); the\n"
           "                     settings file's member \"mqtt\" holds the rest. Given more\n"
           "                     than once, the brokers are tried in that order on each\n"
           "                     connection, from the first again once one is lost\n"
           "  --http [ADDR:]PORT serve the site's pages, JSON API and /metrics over HTTP on\n"
           "                     PORT (0: any free port) of ADDR (default 127.0.0.1); the\n"
           "                     site file's \"http\" adds TLS and basic authentication\n"
           "  --modbus-server [ADDR:]PORT\n"
           "                     answer Modbus TCP reads (function 3) on PORT (0: any free\n"
           "                     port) of ADDR (default 127.0.0.1) from each device's last\n"
           "                     completed cycle, by unit id (the device's key unit, else\n"
           "                     its slave address); no read reaches a line\n"
           "  --members FILE     what the document's members mean (default: the plug-in's\n"
           "                     path with .members.yaml in place of .so, when it exists)\n"
           "  --site-id ID       the site's id on the broker, in /metrics and on the pages\n"
           "                     (default: the site file's key site, else the host name):\n"
           "                     1 to 64 bytes of UTF-8 without '/', '+', '#' or control\n"
           "                     characters; the default topic prefix is drvhost/ID and\n"
           "                     the client id drvhost-ID\n"
           "\n"
           "With --site FILE, a YAML file names the site. Its top level holds lines, a\n"
           "list, and may hold site (its id, as --site-id), mqtt (the broker: the keys\n"
           "of the settings file's \"mqtt\"), http (address, port, certFile, keyFile,\n"
           "usersFile), modbusServer (address, port, idleTimeout) and members (the\n"
           "member description file). Each line holds port\n"
           "(a serial device, tcp://HOST:PORT for a serial server passing RTU frames on,\n"
           "modbus-tcp://HOST:PORT for a Modbus TCP gateway, or simulate), name (its\n"
           "name in topics, /metrics and on the pages), the line's keys above (baud,\n"
           "parity, stopBits, timeout, retries, silence, offlineAfter, backoff,\n"
           "backoffLimit) and devices, a list; each device holds plugin, slave, dataId,\n"
           "name, settings, workdir, interval and unit (its Modbus server unit id).\n"
           "Names hold A-Z, a-z, 0-9, '.', '_' and\n"
           "'-', are unique among the lines and among the devices, and are none of line,\n"
           "outbox, presence and health. Relative paths are taken from the file's\n"
           "folder. The options for one device do not go with it. A data id may be used\n"
           "once in a site, since history rows are kept by data id. Each line is polled\n"
           "from a thread of its own, one device at a time, due earliest first.\n"
           "\n"
           "A failed exchange is tried again as --retries says. A device without an answer\n"
           "for --offline-after whole cycles is offline, and is probed with its first read\n"
           "until it answers, for as long as the run lasts: only --cycles, a signal\n"
           "or bad input end a run. With --cycles N an offline device does not hold the\n"
           "run open.\n"
           "\n"
           "The plug-in's own lines go to standard output, drvhost's view to standard\n"
           "error: for one device the monitor's view of each cycle, for a site a line per\n"
           "device and cycle; a failure repeated cycle after cycle is said once and then\n"
           "counted. Each line's wire summary ends the run. The port is taken for this\n"
           "run alone (an exclusive open and a lock). A port that goes away is opened\n"
           "again after one interval, then after twice as long each time, up to a minute;\n"
           "so is a server that refuses, drops or stops answering the connection.\n"
           "SIGINT or SIGTERM end the run at once, with the history committed; SIGPIPE\n"
           "is ignored. SIGHUP reads the site file and the files it names again (for one\n"
           "device, the files the options name; the options themselves are read only at\n"
           "start): lines added start, lines removed stop, lines whose settings or devices\n"
           "changed are set up again, the others poll on untouched. A file that would be\n"
           "refused at start is refused in one line, and the run goes on as it was.\n"
           "\n"
           "Exit status:\n"
           "  0  the run did what was asked, or -h, --help or --version answered\n"
           "  1  the work failed: a --write whose outcome is not 1, a device that\n"
           "     completed no polling cycle (--cycles 0 asks for none), events that could\n"
           "     not be written, history rows that could not be stored\n"
           "  2  bad input: an option, a file or a port that cannot be used\n";
}

// Splits the argument at its first '=' and then at each comma: "100=1,2,3" gives address 100 and
// the values 1, 2 and 3. The values keep the order they were typed in. Every number goes through
// WordOf, so no piece is skipped, and at least one value is read before the loop can end.
WriteRequest ParseWriteRequest(const std::string& text) {
    const auto equals = text.find('=');
    if (equals == std::string::npos) {
        throw tools::UsageError("--write " + text + ": expected ADDR=VALUE[,VALUE...]");
    }
    WriteRequest request;
    // The address is read before any value, so when both are bad the error names the address.
    request.address = WordOf(text.substr(0, equals), text);
    std::string rest = text.substr(equals + 1);
    std::size_t from = 0;
    // The test for the end stands in the middle, since the last value has no comma after it and
    // must still be stored. An empty piece, as between the commas of "5=1,,2", is handed to WordOf
    // like any other.
    while (true) {
        const auto comma = rest.find(',', from);
        // At the last value `comma` is npos, and npos minus `from` is still a huge count, which
        // substr cuts down to the end of the text. For "1,22" the first round takes one character
        // from 0, the second everything from 2.
        request.values.push_back(WordOf(rest.substr(from, comma - from), text));
        if (comma == std::string::npos) break;
        // After a trailing comma this equals the length of `rest`, a start that substr accepts: it
        // gives an empty text and does not throw.
        from = comma + 1;
    }
    // Counted only once the whole list is read, so a bad number anywhere in an overlong block is
    // reported before its length.
    if (request.values.size() > kMaxBlockWrite) {
        throw tools::UsageError("--write " + text + ": at most " + std::to_string(kMaxBlockWrite) +
                                " values");
    }
    return request;
}

std::string HostVersion() {
    // The left side is made a std::string because two character pointers cannot be joined with +.
    return std::string("drvhost ") + QK_VERSION;
}

// Works in three steps: respell -h, read every option into its field, then check what the options
// mean together. An option given twice keeps its last value, except --mqtt, which gathers them.
// Fields that no option touches keep the defaults of HostOptions.
HostOptions ParseHostOptions(int argc, const char* const* argv) {
    HostOptions options;
    // Every option in the order typed. The check against --site has to wait until the loop is
    // done, because --site may come after the options it rules out.
    std::vector<std::string> given;
    // -h is the one short option, as people try it first.
    std::vector<const char*> spelt(argv, argv + argc);
    // Starts at 1 to leave the program's name alone. Only the copied pointers change, not argv,
    // and the literal put in their place lives as long as the program. The copy is declared before
    // `args`, so it outlives the reader that is given its data.
    for (std::size_t k = 1; k < spelt.size(); ++k) {
        if (std::strcmp(spelt[k], "-h") == 0) spelt[k] = "--help";
    }
    tools::CommandLine args(argc, spelt.data());
    while (!args.Done()) {
        const std::string option = args.NextOption();
        given.push_back(option);
        const auto siteKey = SiteKeyOptions().find(option);
        // The text is kept as typed, without a range check: "--baud 19200" becomes
        // siteKeys["baud"] = "19200". A bad value therefore does not stop the parse here but shows
        // when the site file's own checks read the map.
        if (siteKey != SiteKeyOptions().end()) {
            options.siteKeys[siteKey->second] = args.Value();
        } else if (option == "--help") {
            args.NoValue();
            options.help = true;
        } else if (option == "--version") {
            args.NoValue();
            options.version = true;
        } else if (option == "--site") {
            options.site = Absolute(args.Value());
        } else if (option == "--plugin") {
            options.plugin = Absolute(args.Value());
        } else if (option == "--port") {
            const std::string port = args.Value();
            options.port = IsNetworkPort(port) ? port : Absolute(port);
        } else if (option == "--simulate") {
            args.NoValue();
            options.simulate = true;
        } else if (option == "--settings") {
            options.settings = Absolute(args.Value());
        } else if (option == "--workdir") {
            options.workdir = Absolute(args.Value());
        } else if (option == "--cycles") {
            // The optional keeps 0 apart from no option: 0 asks for no polling cycles at all,
            // while an empty one runs until stopped.
            options.cycles = static_cast<unsigned long>(args.Integer(0, 1000000000L));
        } else if (option == "--history") {
            options.history = Absolute(args.Value());
        } else if (option == "--history-days") {
            // Days may be fractions and are kept as whole seconds: 0.5 gives 43200, and the lower
            // bound of 1/86400 of a day gives one second. Rounding rather than cutting keeps a
            // product just under a whole number from losing a second, which at the lower bound
            // would leave 0. The upper bound comes to 3153600000 seconds, more than 32 bits with a
            // sign can hold, so the field has to stay 64 bits wide.
            options.historyKeepSeconds = std::llround(args.Number(1.0 / 86400, 36500) * 86400);
        } else if (option == "--plot-minute-days") {
            // Stored as given and not compared with --history-days here, since that option may
            // still follow on the command line.
            options.plotMinuteKeepSeconds = std::llround(args.Number(1.0 / 86400, 36500) * 86400);
        } else if (option == "--plot-hour-days") {
            options.plotHourKeepSeconds = std::llround(args.Number(1.0 / 86400, 36500) * 86400);
        } else if (option == "--history-queue") {
            // The lower bound of 1 keeps the queue from having no room for even a single record.
            options.historyQueue = static_cast<std::size_t>(args.Integer(1, 1000000));
        } else if (option == "--free-space-floor") {
            const std::string text = args.Value();
            options.freeSpaceFloor = ParseSpaceFloor(text);
            // An empty optional from the parser means a text it could not read, but in HostOptions
            // it means that the option was not given. Without this throw a mistyped size would
            // silently fall back to the site file's floor or the default.
            if (!options.freeSpaceFloor) {
                throw tools::UsageError("--free-space-floor " + tools::VisibleText(text) + " " +
                                        kSpaceFloorForm);
            }
        } else if (option == "--commit-interval") {
            options.commitSeconds = args.Number(0.01, 3600);
        } else if (option == "--events") {
            options.events = Absolute(args.Value());
        } else if (option == "--mqtt") {
            // Appends where the other options overwrite, so the order on the command line becomes
            // the order in which the brokers are tried.
            options.mqtt.push_back(args.Value());
        } else if (option == "--http") {
            options.http = args.Value();
            // The result is not used: the call has the text read while the command line is still
            // being taken, and what HostOptions carries on is the text itself. The Modbus server
            // option below is handled the same way.
            ParseHttpOption(options.http);
        } else if (option == "--modbus-server") {
            options.modbusServer = args.Value();
            ParseModbusServerOption(options.modbusServer);
        } else if (option == "--members") {
            options.members = Absolute(args.Value());
        } else if (option == "--site-id") {
            // Being optional, an id given as an empty text stays distinct from no id at all. Its
            // length and characters are not checked at this point.
            options.siteId = args.Value();
        } else if (option == "--write") {
            // Parsed at once, so a malformed write ends the parse before any device is touched. A
            // second --write replaces the first; several registers go in one block instead.
            options.write = ParseWriteRequest(args.Value());
        } else {
            throw tools::UsageError("unknown option " + option + " (see --help)");
        }
    }
    // Has to come before the checks below, or "drvhost --help" would be refused for want of
    // --plugin. The loop has already run to its end, though, so an unknown option or a bad value
    // beside --help is still an error.
    if (options.help || options.version) return options;
    if (!options.site.empty()) {
        // Goes through the options in the order typed, so the error names the first that does not
        // fit. "--baud 9600 --site a.yaml" is refused just as it is the other way round. The
        // return that follows skips the checks for one device, so plugin, port and workdir stay
        // empty with a site file.
        for (const std::string& option : given) RefuseSingleDeviceOption(option);
        return options;
    }
    if (options.plugin.empty()) throw tools::UsageError("--plugin PATH is required (see --help)");
    // True when both or neither are given. With a port and --simulate both sides are false, with
    // neither both are true, and each case throws; with exactly one of them the sides differ and
    // the parse goes on.
    if (options.port.empty() == !options.simulate) {
        throw tools::UsageError("give exactly one of --port DEVICE and --simulate (see --help)");
    }
    // The default is fixed to the directory the program was started in; a plain "." would come to
    // mean another place once the run changes its directory.
    if (options.workdir.empty()) options.workdir = Absolute(".");
    return options;
}

}  // namespace drvhost
