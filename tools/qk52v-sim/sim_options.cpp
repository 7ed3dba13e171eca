/*
 * Turns the command line into the simulator's settings, with one entry for each slave address to
 * serve. ParseSimOptions first collects the options in whatever order they come, then checks those
 * that depend on each other and builds the slave list from the addresses, scenario files and
 * silent list gathered on the way. Bad input leaves as tools::UsageError, so a caller gets
 * complete options or none. The help text repeats limits and defaults that the parser sets, and
 * the two must be changed together.
 */
#include "tools/qk52v-sim/sim_options.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <optional>
#include <string_view>

#include "tools/common/command_line.h"

namespace qk52v_sim {
namespace {

// Modbus keeps address 0 for broadcasts and those above 247 reserved, so neither can name a slave.
constexpr long long kLastAddress = 247;

// The views may point at temporaries such as a std::to_string result. These live until the call's
// full expression ends, and the text is copied into the message before the throw.
[[noreturn]] void Refuse(std::initializer_list<std::string_view> parts) {
    std::string message;
    for (std::string_view part : parts) message += part;
    throw tools::UsageError(message);
}

// The option's name is passed in only to open the error message, so that one check serves
// --slaves, --silent and --registers.
int Address(const std::string& text, const std::string& option) {
    long long address = 0;
    if (!tools::ParseInteger(text, 1, kLastAddress, address)) {
        throw tools::UsageError(option + ": \"" + text + "\" is not a slave address from 1 to " +
                                std::to_string(kLastAddress));
    }
    return static_cast<int>(address);
}

// "1-4,7": addresses and ranges of them, each once, in the order given.
std::vector<int> AddressList(const std::string& text, const std::string& option) {
    std::vector<int> addresses;
    std::size_t from = 0;
    while (true) {
        const auto comma = text.find(',', from);
        // Without a further comma the length becomes huge and substr stops at the end of the text.
        // For "1-4,7" the first round takes "1-4" and sets from to 4, the second takes "7" and
        // returns.
        const std::string item = text.substr(from, comma - from);
        const auto dash = item.find('-');
        const int first = Address(item.substr(0, dash), option);
        // A single address is a range of one, so "7" gives first and last both 7 and shares the
        // loop below.
        const int last = dash == std::string::npos ? first : Address(item.substr(dash + 1), option);
        if (last < first) Refuse({option, ": \"", item, "\" runs backwards"});
        for (int address = first; address <= last; ++address) {
            // Checked for each address rather than each item, so overlapping ranges are caught
            // too: "1-4,3" is refused at 3.
            if (std::find(addresses.begin(), addresses.end(), address) != addresses.end()) {
                Refuse({option, ": slave ", std::to_string(address), " is listed twice"});
            }
            addresses.push_back(address);
        }
        if (comma == std::string::npos) return addresses;
        from = comma + 1;
    }
}

// Empty text is not a number, so a --registers value that starts with an equals sign is taken as a
// file path.
bool AllDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Stops a scenario or silence meant for an address outside the served list from being ignored
// without a word; the text in what opens the message.
void ExpectServed(const std::vector<int>& addresses, int address, const std::string& what) {
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
        throw tools::UsageError(what + ": slave " + std::to_string(address) +
                                " is not served (see --slaves)");
    }
}

}  // namespace

// Returns a string literal, which stays valid for the whole run and is not the caller's to free.
const char* SimUsage() {
    return "usage: qk52v-sim (--port DEVICE | --pty LINK | --listen ADDR:PORT) [--baud 9600]\n"
           "                 [--parity N|E|O]\n"
           "                 [--stop-bits 1|2] [--slave 1 | --slaves LIST] [--registers [N=]FILE]\n"
           "                 [--silent LIST] [--static] [--pace] [--drop P] [--corrupt P]\n"
           "                 [--delay-ms N] [--log FILE]\n"
           "\n"
           "Modbus RTU slave serving the power-distribution monitor's registers 0..4250,\n"
           "for one slave address or several on one line.\n"
           "  --port DEVICE     serve on a serial device\n"
           "  --pty LINK        create a pseudo-terminal and make LINK a link to it; a path\n"
           "                    that exists is refused unless it is a link a simulator\n"
           "                    left behind to a pseudo-terminal that is gone\n"
           "  --listen ADDR:PORT  serve over TCP, as a serial server passes a line on: RTU\n"
           "                    frames over the connection, one client at a time; a new\n"
           "                    client takes the line over from the one before. Port 0\n"
           "                    takes a free port; the ready line names the one taken\n"
           "  --baud N          line speed (default 9600)\n"
           "  --parity P        N, E or O (default N)\n"
           "  --stop-bits N     1 or 2 (default 1)\n"
           "  --slave N         slave address 1..247 (default 1)\n"
           "  --slaves LIST     several slaves on the line, such as 1-4 or 1,2,5; the n-th\n"
           "                    listed (from 0) has serial number 0x0001:0x2345+n and\n"
           "                    1+n/4 times the currents and powers of the first\n"
           "  --registers FILE  scenario for every slave: JSON object from register\n"
           "                    address to value, held fixed, and \"silent\": true or false;\n"
           "                    read again on SIGHUP, when registers it no longer names go\n"
           "                    back to their live values\n"
           "  --registers N=FILE  scenario for slave N only (repeat for others)\n"
           "  --silent LIST     slaves that answer nothing (until a scenario says false)\n"
           "  --static          keep the live values fixed\n"
           "  --pace            send each reply when it would have arrived on a line of\n"
           "                    this speed: request and reply characters of 10 bits, 11\n"
           "                    with parity or two stop bits\n"
           "  --drop P          leave a request unanswered with probability P (0..1)\n"
           "  --corrupt P       send a reply with a wrong CRC with probability P (0..1)\n"
           "  --delay-ms N      send every reply N milliseconds late\n"
           "  --log FILE        one JSON line per request: the slave it was for, what it\n"
           "                    asked and the outcome (\"reply\", \"exception\", \"dropped\",\n"
           "                    \"corrupted\", \"silent\", \"other slave\" or \"broadcast\"),\n"
           "                    appended to FILE (a regular file), never emptied\n"
           "\n"
           "Bad input exits with status 2; SIGINT or SIGTERM end the simulator.\n";
}

SimOptions ParseSimOptions(int argc, const char* const* argv) {
    SimOptions options;
    tools::CommandLine args(argc, argv);
    // Stays empty until --slave or --slaves is seen, which is how the default of slave 1 is told
    // from a choice.
    std::optional<std::vector<int>> addresses;
    // Both options fill the same list, so these flags are the only trace that both were given.
    bool sawSlave = false;
    bool sawSlaves = false;
    std::string everyScenario;
    std::map<int, std::string> scenarios;
    std::vector<int> silent;
    while (!args.Done()) {
        const std::string option = args.NextOption();
        if (option == "--help") {
            args.NoValue();
            options.help = true;
        } else if (option == "--port") {
            options.port = args.Value();
        } else if (option == "--pty") {
            options.pty = args.Value();
        } else if (option == "--listen") {
            options.listen = args.Value();
        } else if (option == "--baud") {
            // The upper bound also keeps the cast to int from losing anything.
            options.line.baud = static_cast<int>(args.Integer(50, 4000000));
        } else if (option == "--parity") {
            const std::string parity = args.Value();
            if (parity != "N" && parity != "E" && parity != "O") {
                throw tools::UsageError("--parity: \"" + parity + "\" is not N, E or O");
            }
            options.line.parity = parity[0];
        } else if (option == "--stop-bits") {
            options.line.stopBits = static_cast<int>(args.Integer(1, 2));
        } else if (option == "--slave") {
            // Replaces any earlier list, so of a repeated --slave the last one counts.
            addresses = std::vector<int>{static_cast<int>(args.Integer(1, kLastAddress))};
            sawSlave = true;
        } else if (option == "--slaves") {
            addresses = AddressList(args.Value(), option);
            sawSlaves = true;
        } else if (option == "--registers") {
            const std::string value = args.Value();
            const auto equals = value.find('=');
            // Only digits before the first equals sign make it a slave's own file: "3=a.json" is
            // for slave 3, while "run=2.json" is a path for every slave. "300=a.json" is refused
            // as a bad address, not tried as a path.
            if (equals != std::string::npos && AllDigits(value.substr(0, equals))) {
                scenarios[Address(value.substr(0, equals), option)] = value.substr(equals + 1);
            } else {
                everyScenario = value;
            }
        } else if (option == "--silent") {
            const std::vector<int> more = AddressList(args.Value(), option);
            // Repeated --silent options add up. An address named in two of them does no harm, as
            // the list is only searched.
            silent.insert(silent.end(), more.begin(), more.end());
        } else if (option == "--static") {
            args.NoValue();
            options.fixedValues = true;
        } else if (option == "--pace") {
            args.NoValue();
            options.pace = true;
        } else if (option == "--drop") {
            options.faults.drop = args.Number(0, 1);
        } else if (option == "--corrupt") {
            options.faults.corrupt = args.Number(0, 1);
        } else if (option == "--delay-ms") {
            options.faults.delayMs = static_cast<int>(args.Integer(0, 60000));
        } else if (option == "--log") {
            options.log = args.Value();
        } else {
            throw tools::UsageError("unknown option " + option + " (see --help)");
        }
    }
    // Returns before the checks below, so --help works without a line to serve on, but slaves is
    // then empty. Options after --help have still been parsed and can still be refused.
    if (options.help) return options;
    if (sawSlave && sawSlaves) {
        throw tools::UsageError("give --slave N or --slaves LIST, not both");
    }
    const auto given = [](const std::string& text) { return text.empty() ? 0 : 1; };
    // An empty value counts as not given, so it neither satisfies the rule nor clashes with
    // another choice.
    if (given(options.port) + given(options.pty) + given(options.listen) != 1) {
        throw tools::UsageError(
            "give exactly one of --port DEVICE, --pty LINK and --listen ADDR:PORT (see --help)");
    }
    const std::vector<int> served = addresses.value_or(std::vector<int>{1});
    // These checks wait until all options are read, because --registers 3=FILE may come before the
    // --slaves that adds slave 3.
    for (const auto& [address, file] : scenarios) {
        ExpectServed(served, address, "--registers " + std::to_string(address) + "=" + file);
    }
    for (int address : silent) ExpectServed(served, address, "--silent");
    // Keeps the order given on the command line: the help text ties a slave's serial number and
    // the size of its currents and powers to its place in the list.
    for (int address : served) {
        SlaveOptions slave;
        slave.address = address;
        const auto own = scenarios.find(address);
        // A slave's own file replaces the common one rather than adding to it: with a.json for all
        // and 2=b.json, slave 2 gets only b.json. An empty own name also wins and leaves that
        // slave without a scenario.
        slave.registers = own != scenarios.end() ? own->second : everyScenario;
        slave.silent = std::find(silent.begin(), silent.end(), address) != silent.end();
        options.slaves.push_back(slave);
    }
    return options;
}

}  // namespace qk52v_sim
