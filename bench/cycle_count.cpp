// Runs N polling cycles of a configured device on null services, for
// callgrind: the instructions of a run of N cycles minus those of a run of 0
// cycles, divided by N, are the driver's instructions per cycle.
//   qk52v_cycle_count MODE N [flipping|steady]      (MODE 1 or 5)
// flipping (the default): every cycle moves every analogue value and raises
// or clears every alarm, so every state text of the document changes;
// steady: analogue values move, states stay, as in a unit's ordinary cycles.
#include <cstdlib>
#include <iostream>
#include <string>

#include "bench/bench_setup.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: qk52v_cycle_count MODE CYCLES [flipping|steady]" << std::endl;
        return 2;
    }
    const int mode = std::atoi(argv[1]);
    const long cycles = std::atol(argv[2]);
    const std::string pattern = argc == 4 ? argv[3] : "flipping";
    if ((mode != 1 && mode != 5) || cycles < 0 || (pattern != "flipping" && pattern != "steady")) {
        std::cerr << "qk52v_cycle_count: MODE is 1 or 5, CYCLES at least 0, the pattern flipping "
                     "or steady"
                  << std::endl;
        return 2;
    }
    test_support::QuietOutput quiet;
    bench::ConfiguredDevice configured(mode);
    const bench::Registers values[2] = {bench::CalmRegisters(), pattern == "steady"
                                                                    ? bench::DriftedRegisters()
                                                                    : bench::TrippedRegisters()};
    for (long cycle = 0; cycle < cycles; ++cycle) {
        configured.device.ForgetDocument();
        bench::RunCycle(configured.device, configured.services, values[cycle % 2]);
    }
    return 0;
}
