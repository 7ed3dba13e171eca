// Runs N polling cycles of a configured device on null services, for
// callgrind: the instructions of a run of N cycles minus those of a run of 0
// cycles, divided by N, are the driver's instructions per cycle.
//   qk52v_cycle_count MODE N      (MODE 1 or 5)
#include <cstdlib>
#include <iostream>
#include <string>

#include "bench/bench_setup.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: qk52v_cycle_count MODE CYCLES" << std::endl;
        return 2;
    }
    const int mode = std::atoi(argv[1]);
    const long cycles = std::atol(argv[2]);
    if ((mode != 1 && mode != 5) || cycles < 0) {
        std::cerr << "qk52v_cycle_count: MODE is 1 or 5, CYCLES at least 0" << std::endl;
        return 2;
    }
    bench::QuietStdout quiet;
    bench::ConfiguredDevice configured(mode);
    const bench::Registers values[2] = {bench::CalmRegisters(), bench::TrippedRegisters()};
    for (long cycle = 0; cycle < cycles; ++cycle) {
        configured.device.ForgetDocument();
        bench::RunCycle(configured.device, configured.services, values[cycle % 2]);
    }
    return 0;
}
