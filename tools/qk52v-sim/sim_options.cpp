#include "tools/qk52v-sim/sim_options.h"

#include "tools/common/command_line.h"

namespace qk52v_sim {

const char* SimUsage() {
    return "usage: qk52v-sim (--port DEVICE | --pty LINK) [--baud 9600] [--parity N|E|O]\n"
           "                 [--stop-bits 1|2] [--slave 1] [--registers FILE] [--static]\n"
           "                 [--drop P] [--corrupt P] [--delay-ms N] [--log FILE]\n"
           "\n"
           "Modbus RTU slave serving the power-distribution monitor's registers 0..4250.\n"
           "  --port DEVICE     serve on a serial device\n"
           "  --pty LINK        create a pseudo-terminal and make LINK a link to it; a path\n"
           "                    that exists is refused unless it is a link a simulator\n"
           "                    left behind to a pseudo-terminal that is gone\n"
           "  --baud N          line speed (default 9600)\n"
           "  --parity P        N, E or O (default N)\n"
           "  --stop-bits N     1 or 2 (default 1)\n"
           "  --slave N         slave address 1..247 (default 1)\n"
           "  --registers FILE  JSON object: register address to value, held fixed;\n"
           "                    read again on SIGHUP, when registers it no longer\n"
           "                    names go back to their live values\n"
           "  --static          keep the live values fixed\n"
           "  --drop P          leave a request unanswered with probability P (0..1)\n"
           "  --corrupt P       send a reply with a wrong CRC with probability P (0..1)\n"
           "  --delay-ms N      send every reply N milliseconds late\n"
           "  --log FILE        one JSON line per request served\n"
           "\n"
           "Bad input exits with status 2; SIGINT or SIGTERM end the simulator.\n";
}

SimOptions ParseSimOptions(int argc, const char* const* argv) {
    SimOptions options;
    tools::CommandLine args(argc, argv);
    while (!args.Done()) {
        const std::string option = args.NextOption();
        if (option == "--help") {
            args.NoValue();
            options.help = true;
        } else if (option == "--port") {
            options.port = args.Value();
        } else if (option == "--pty") {
            options.pty = args.Value();
        } else if (option == "--baud") {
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
            options.slave = static_cast<int>(args.Integer(1, 247));
        } else if (option == "--registers") {
            options.registers = args.Value();
        } else if (option == "--static") {
            args.NoValue();
            options.fixedValues = true;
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
    if (options.help) return options;
    if (options.port.empty() == options.pty.empty()) {
        throw tools::UsageError("give exactly one of --port DEVICE and --pty LINK (see --help)");
    }
    return options;
}

}  // namespace qk52v_sim
