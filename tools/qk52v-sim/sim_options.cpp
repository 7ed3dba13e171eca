#include "tools/qk52v-sim/sim_options.h"

#include "tools/common/command_line.h"

namespace qk52v_sim {

const char* SimUsage() {
    return "usage: qk52v-sim (--port DEVICE | --pty LINK) [--baud 9600] [--slave 1]\n"
           "                 [--registers FILE] [--static] [--drop P] [--corrupt P]\n"
           "                 [--delay-ms N] [--log FILE]\n"
           "\n"
           "Modbus RTU slave serving the power-distribution monitor's registers 0..4250.\n"
           "  --port DEVICE     serve on a serial device\n"
           "  --pty LINK        create a pseudo-terminal and make LINK a link to it\n"
           "  --baud N          line speed (default 9600)\n"
           "  --slave N         slave address 1..247 (default 1)\n"
           "  --registers FILE  JSON object: register address to value, held fixed;\n"
           "                    read again on SIGHUP\n"
           "  --static          keep the live values fixed\n"
           "  --drop P          leave a request unanswered with probability P (0..1)\n"
           "  --corrupt P       send a reply with a wrong CRC with probability P (0..1)\n"
           "  --delay-ms N      send every reply N milliseconds late\n"
           "  --log FILE        one JSON line per request served\n";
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
            options.baud = static_cast<int>(args.Integer(50, 4000000));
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
