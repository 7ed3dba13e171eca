/*
 * Turns the command line into HostOptions, or throws tools::UsageError with a message for the
 * user. Parsing runs in two stages: a loop stores each option by itself, checking its form and
 * range, and only then are the options checked against one another, so their order on the command
 * line does not matter. That second stage has three exits: help, a site file, and a single device,
 * which alone must have a plug-in and a port or the simulator. The usage text is kept by hand
 * beside the parser, so a changed limit or option has to be changed in both.
 */
#include "tools/drvhost/options.h"

#include <cmath>
#include <filesystem>
#include <map>

#include "tools/common/command_line.h"

namespace drvhost {
namespace {

constexpr std::size_t kMaxBlockWrite = 123;  // what one Modbus frame carries

// An empty path stays empty, because the checks after parsing read empty as "not given". Others
// are fixed against the current directory at once, so a later change of directory does not move
// them: ../b.so given in /opt/a becomes /opt/b.so. The tidying works on the text alone and does
// not resolve symbolic links.
std::string Absolute(const std::string& path) {
    return path.empty() ? path : std::filesystem::absolute(path).lexically_normal().string();
}

// Reads one number of a --write; `whole` is the full argument, there only so that the message can
// quote it.
std::uint16_t WordOf(const std::string& text, const std::string& whole) {
    long long value = 0;
    if (!tools::ParseInteger(text, 0, 0xFFFF, value)) {
        throw tools::UsageError("--write " + whole + ": \"" + text +
                                "\" is not a register value from 0 to 65535");
    }
    // Loses nothing, as the range above is exactly what 16 bits hold.
    return static_cast<std::uint16_t>(value);
}

// An option for one device, refused with a site file, which stands in for it.
void RefuseSingleDeviceOption(const std::string& option) {
    // The keys must match the spellings ParseHostOptions compares with. A new option for one
    // device needs an entry here too, or it is accepted beside --site without a word.
    static const std::map<std::string, std::string> kReasons = {
        {"--plugin", "each device in the site file names its plug-in"},
        {"--port", "the site file names each line's port"},
        {"--simulate", "a line of the site file takes the simulator with port: simulate"},
        {"--baud", "the site file sets each line's baud"},
        {"--parity", "the site file sets each line's parity"},
        {"--slave", "the site file names each device's slave"},
        {"--data-id", "the site file gives each device's dataId"},
        {"--settings", "the site file names each device's settings"},
        {"--workdir", "the site file names each device's workdir"},
        {"--interval", "the site file sets each device's interval"},
        {"--timeout", "the site file sets each line's timeout"},
        {"--write", "a write is for one device; run drvhost without --site for it"},
    };
    // An option without an entry, such as --cycles or --history, goes with a site file and passes.
    const auto reason = kReasons.find(option);
    if (reason != kReasons.end()) {
        throw tools::UsageError(option + " does not go with --site: " + reason->second);
    }
}

}  // namespace

// Returns a string literal, so the pointer stays good for the whole run and nobody frees it.
const char* HostUsage() {
    return "usage: drvhost --plugin PATH (--port DEVICE | --simulate) [--baud 9600]\n"
           "               [--parity N|E|O] [--slave 1] [--data-id 1] [--settings FILE]\n"
           "               [--workdir DIR] [--interval SECONDS] [--cycles N] [--timeout MS]\n"
           "               [--history FILE] [--history-days D] [--events FILE]\n"
           "               [--write ADDR=VALUE[,VALUE...]] [--mqtt URL]\n"
           "       drvhost --site FILE [--cycles N] [--history FILE] [--history-days D]\n"
           "               [--events FILE] [--mqtt URL]\n"
           "\n"
           "Loads a device plug-in and polls one device over a Modbus RTU line.\n"
           "  --plugin PATH      the plug-in file (for example qk52v_dr.so)\n"
           "  --port DEVICE      the serial port of the device (for example /dev/ttyUSB0)\n"
           "  --simulate         poll the built-in simulator on a pseudo-terminal instead\n"
           "  --baud N           line speed (default 9600); --parity N, E or O (default N)\n"
           "  --slave N          Modbus slave address 1..247 (default 1)\n"
           "  --data-id N        the device's data id (default 1)\n"
           "  --settings FILE    JSON settings object handed to the device; its member\n"
           "                     \"aoSetting\" fills the host's analogue-report settings\n"
           "  --workdir DIR      directory where the device looks for ./ini/ (default .)\n"
           "  --interval S       seconds from one polling cycle to the next (default 1)\n"
           "  --cycles N         stop after N polling cycles (default: until interrupted)\n"
           "  --timeout MS       time for a whole exchange, request and reply, in\n"
           "                     milliseconds (default 1000)\n"
           "  --history FILE     SQLite history; the newest record is restored at start; a\n"
           "                     record that finds the file locked by another process\n"
           "                     waits in memory and is stored with the next one\n"
           "  --history-days D   delete rows more than D days older than the record being\n"
           "                     stored, in the same transaction (default: keep every row)\n"
           "  --events FILE      one JSON line per host call of the device, document,\n"
           "                     write outcome and error, appended to the file (never\n"
           "                     emptied); it may not be any other file of the run\n"
           "  --write A=V[,V..]  write register A (or a block from A) before polling\n"
           "  --mqtt URL         publish to the broker mqtt://HOST[:PORT] or mqtts://HOST[:PORT]\n"
           "                     through an outbox in the history (needs --history); the\n"
           "                     settings file's member \"mqtt\" holds the rest\n"
           "\n"
           "With --site FILE, a YAML file names several lines (a serial port or simulate,\n"
           "with speed, parity, stop bits, timeout, retries and offline handling) and the\n"
           "devices on each (plug-in, slave, dataId, settings, workdir, interval); its\n"
           "relative paths are taken from the file's folder. The options for one device\n"
           "do not go with it; --cycles N gives each device N polling cycles. A data id\n"
           "may be used once in a site, since history rows are kept by data id. Each\n"
           "line is polled from a thread of its own, one device at a time, due earliest\n"
           "first; a device without an answer for a few cycles is offline and tried\n"
           "once per backoff period until it answers. In a site, status 1 also means\n"
           "that some device completed no polling cycle.\n"
           "\n"
           "The plug-in's own lines go to standard output, drvhost's view to standard\n"
           "error. A failure repeated cycle after cycle is said once and then counted.\n"
           "The port is taken for this run alone (an exclusive open and a lock). A port\n"
           "that goes away is opened again after one interval, then after twice as long\n"
           "each time, up to a minute. SIGINT, SIGTERM or SIGHUP end the run at once,\n"
           "with the history committed; SIGPIPE is ignored.\n"
           "\n"
           "Exit status:\n"
           "  0  the run did what was asked\n"
           "  1  the work failed: a --write whose outcome is not 1, a run in which no\n"
           "     polling cycle completed (--cycles 0 asks for none), events that could\n"
           "     not be written, history rows that could not be stored\n"
           "  2  bad input: an option, a file or a port that cannot be used\n";
}

// Splits ADDR=VALUE[,VALUE...] at the first equals sign, then at each comma: 100=7,8 gives address
// 100 and the values 7 and 8. The values are for consecutive registers from the address on. The
// result holds at least one value, since the loop stores one before it can end.
WriteRequest ParseWriteRequest(const std::string& text) {
    const auto equals = text.find('=');
    if (equals == std::string::npos) {
        throw tools::UsageError("--write " + text + ": expected ADDR=VALUE[,VALUE...]");
    }
    WriteRequest request;
    request.address = WordOf(text.substr(0, equals), text);
    std::string rest = text.substr(equals + 1);
    std::size_t from = 0;
    while (true) {
        const auto comma = rest.find(',', from);
        // With no comma left, comma - from is a huge count, which substr cuts to the end of the
        // text, so the last value needs no case of its own. After a trailing comma `from` equals
        // the size, which substr still allows, and WordOf is given an empty string.
        request.values.push_back(WordOf(rest.substr(from, comma - from), text));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    // Counted after the loop, so a malformed value is reported before an excess of values.
    if (request.values.size() > kMaxBlockWrite) {
        throw tools::UsageError("--write " + text + ": at most " + std::to_string(kMaxBlockWrite) +
                                " values");
    }
    return request;
}

// An option given twice keeps its last value, as each branch simply overwrites the field. Defaults
// come from HostOptions itself, except for the workdir, which is filled in at the end.
HostOptions ParseHostOptions(int argc, const char* const* argv) {
    HostOptions options;
    std::vector<std::string> given;
    tools::CommandLine args(argc, argv);
    while (!args.Done()) {
        const std::string option = args.NextOption();
        // Remembered by name because --site may come later: --baud 9600 --site FILE must be
        // refused just as the reverse order is, and the stored value alone cannot tell a default
        // from the same value typed out.
        given.push_back(option);
        if (option == "--help") {
            args.NoValue();
            // The loop goes on, so a bad option after --help is still an error.
            options.help = true;
        } else if (option == "--site") {
            options.site = Absolute(args.Value());
        } else if (option == "--plugin") {
            options.plugin = Absolute(args.Value());
        } else if (option == "--port") {
            options.port = Absolute(args.Value());
        } else if (option == "--simulate") {
            args.NoValue();
            options.simulate = true;
        } else if (option == "--baud") {
            options.baud = static_cast<int>(args.Integer(50, 4000000));
        } else if (option == "--parity") {
            const std::string parity = args.Value();
            // Compares the whole text, so "Even" is refused rather than cut to E, and the first
            // character below is sure to exist.
            if (parity != "N" && parity != "E" && parity != "O") {
                throw tools::UsageError("--parity: \"" + parity + "\" is not N, E or O");
            }
            options.parity = parity[0];
        } else if (option == "--slave") {
            options.slave = static_cast<int>(args.Integer(1, 247));
        } else if (option == "--data-id") {
            // The upper limit is the largest 32-bit unsigned value, so the cast keeps every id.
            options.dataId = static_cast<std::uint32_t>(args.Integer(0, 4294967295LL));
        } else if (option == "--settings") {
            options.settings = Absolute(args.Value());
        } else if (option == "--workdir") {
            options.workdir = Absolute(args.Value());
        } else if (option == "--interval") {
            options.intervalSeconds = args.Number(0.001, 86400);
        } else if (option == "--cycles") {
            // Zero is allowed and asks for no polling cycle, which differs from leaving the option
            // out.
            options.cycles = static_cast<unsigned long>(args.Integer(0, 1000000000L));
        } else if (option == "--timeout") {
            options.timeoutMs = static_cast<int>(args.Integer(1, 60000));
        } else if (option == "--history") {
            options.history = Absolute(args.Value());
        } else if (option == "--history-days") {
            // Days become whole seconds: 0.5 gives 43200. The lower limit is one second written in
            // days, so rounding cannot yield 0.
            options.historyKeepSeconds = std::llround(args.Number(1.0 / 86400, 36500) * 86400);
        } else if (option == "--events") {
            options.events = Absolute(args.Value());
        } else if (option == "--mqtt") {
            // A URL, not a path: Absolute would put the current directory before it and fold its
            // double slash into one.
            options.mqtt = args.Value();
        } else if (option == "--write") {
            options.write = ParseWriteRequest(args.Value());
        } else {
            throw tools::UsageError("unknown option " + option + " (see --help)");
        }
    }
    // Before the checks below, so that --help works without a plug-in or a port.
    if (options.help) return options;
    if (!options.site.empty()) {
        // Goes through the options in the order typed, so the message names the first one that
        // does not fit.
        for (const std::string& option : given) RefuseSingleDeviceOption(option);
        return options;
    }
    if (options.plugin.empty()) throw tools::UsageError("--plugin PATH is required (see --help)");
    // True when both or neither are given. With a port alone the sides are false and true, with
    // the simulator alone true and false, and both of those pass.
    if (options.port.empty() == !options.simulate) {
        throw tools::UsageError("give exactly one of --port DEVICE and --simulate (see --help)");
    }
    // Only a single device gets this default; with a site file the function has already returned
    // and the field is left as it was.
    if (options.workdir.empty()) options.workdir = Absolute(".");
    return options;
}

}  // namespace drvhost
