#pragma once

#include <string>

#include "tools/qk52v-sim/slave_line.h"
#include "tools/qk52v-sim/slave_server.h"

namespace qk52v_sim {

struct SimOptions {
    std::string port;  // a serial device to serve on, or
    std::string pty;   // the link to a pseudo-terminal made for the run
    LineSettings line;
    int slave = 1;
    std::string registers;
    bool fixedValues = false;
    Faults faults;
    std::string log;
    bool help = false;
};

// Throws tools::UsageError for anything it cannot take.
SimOptions ParseSimOptions(int argc, const char* const* argv);
const char* SimUsage();

}  // namespace qk52v_sim
