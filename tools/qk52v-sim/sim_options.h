#pragma once

#include <string>
#include <vector>

#include "tools/qk52v-sim/slave_line.h"
#include "tools/qk52v-sim/slave_server.h"

namespace qk52v_sim {

// One slave address the simulator answers for.
struct SlaveOptions {
    int address = 1;
    std::string registers;  // its scenario file, if any
    bool silent = false;    // answers nothing until a scenario says otherwise
};

struct SimOptions {
    std::string port;    // a serial device to serve on, or
    std::string pty;     // the link to a pseudo-terminal made for the run, or
    std::string listen;  // ADDRESS:PORT to serve clients over TCP on
    LineSettings line;
    std::vector<SlaveOptions> slaves;  // in the order given, at least one
    bool fixedValues = false;
    bool pace = false;  // replies take as long as on a line of this speed
    Faults faults;
    std::string log;
    bool help = false;
};

// Throws tools::UsageError for anything it cannot take.
SimOptions ParseSimOptions(int argc, const char* const* argv);
const char* SimUsage();

}  // namespace qk52v_sim
