// qk52v-sim: a Modbus RTU slave that stands in for the power-distribution
// monitor on a serial device or a pseudo-terminal.
#include <atomic>
#include <csignal>
#include <iostream>
#include <memory>

#include "tools/common/command_line.h"
#include "tools/qk52v-sim/pseudo_terminal.h"
#include "tools/qk52v-sim/register_file.h"
#include "tools/qk52v-sim/sim_options.h"
#include "tools/qk52v-sim/slave_line.h"

namespace {

std::atomic<bool> g_stop{false};
std::atomic<bool> g_reload{false};

extern "C" void OnStopSignal(int) {
    g_stop = true;
}
extern "C" void OnReloadSignal(int) {
    g_reload = true;
}

void InstallSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    action.sa_handler = OnReloadSignal;
    sigaction(SIGHUP, &action, nullptr);
}

int Run(const qk52v_sim::SimOptions& options) {
    qk52v_sim::RegisterBank bank(!options.fixedValues);
    if (!options.registers.empty())
        bank.SetScenario(qk52v_sim::LoadRegisterFile(options.registers));
    qk52v_sim::RequestLog log;
    if (!options.log.empty()) log = qk52v_sim::RequestLog(options.log);
    InstallSignals();

    std::unique_ptr<qk52v_sim::PseudoTerminal> pty;
    std::unique_ptr<qk52v_sim::SlaveLine> line;
    if (!options.pty.empty()) {
        pty = std::make_unique<qk52v_sim::PseudoTerminal>();
        pty->LinkAs(options.pty);
        line = std::make_unique<qk52v_sim::SlaveLine>(*pty, options.line, options.slave);
        std::cout << "qk52v-sim: slave " << options.slave << " ready on " << options.pty << " -> "
                  << pty->SlaveName() << std::endl;
    } else {
        line = std::make_unique<qk52v_sim::SlaveLine>(options.port, options.line, options.slave);
        std::cout << "qk52v-sim: slave " << options.slave << " ready on " << options.port
                  << std::endl;
    }
    qk52v_sim::SlaveServer server(*line, bank, options.faults, log);
    server.Serve(g_stop, [&] {
        if (!g_reload.exchange(false) || options.registers.empty()) return;
        try {
            bank.SetScenario(qk52v_sim::LoadRegisterFile(options.registers));
        } catch (const tools::UsageError& error) {
            std::cerr << "qk52v-sim: " << error.what() << " (values kept)" << std::endl;
        }
    });
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const auto options = qk52v_sim::ParseSimOptions(argc, argv);
        if (options.help) {
            std::cout << qk52v_sim::SimUsage();
            return 0;
        }
        return Run(options);
    } catch (const tools::UsageError& error) {
        std::cerr << "qk52v-sim: " << error.what() << std::endl;
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "qk52v-sim: " << error.what() << std::endl;
        return 1;
    }
}
