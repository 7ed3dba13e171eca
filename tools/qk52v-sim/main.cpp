// qk52v-sim: a Modbus RTU slave that stands in for the power-distribution
// monitor (or several of them on one line) on a serial device, a
// pseudo-terminal or a TCP port.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <memory>

#include "tools/common/command_line.h"
#include "tools/qk52v-sim/pseudo_terminal.h"
#include "tools/qk52v-sim/sim_options.h"
#include "tools/qk52v-sim/slave_line.h"
#include "tools/qk52v-sim/tcp_listener.h"

namespace {

// The signal handlers only set these flags, since little else is allowed inside a handler. The
// serving loops poll them and do the work on the main thread.
std::atomic<bool> g_stop{false};
std::atomic<bool> g_reload{false};

extern "C" void OnStopSignal(int) {
    g_stop = true;
}
extern "C" void OnReloadSignal(int) {
    g_reload = true;
}

// sa_flags stays zero, so SA_RESTART is not set: a signal can interrupt a blocking call, and the
// loops get to see their flags sooner.
void InstallSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    action.sa_handler = OnReloadSignal;
    sigaction(SIGHUP, &action, nullptr);
    // A client that went away fails the write of its reply, not the simulator.
    signal(SIGPIPE, SIG_IGN);
}

// "slave 1" or "slaves 1, 2, 3".
std::string SlaveNames(const std::vector<qk52v_sim::SlaveUnit>& slaves) {
    std::string names = slaves.size() == 1 ? "slave " : "slaves ";
    for (std::size_t i = 0; i < slaves.size(); ++i) {
        names += (i == 0 ? "" : ", ") + std::to_string(slaves[i].Address());
    }
    return names;
}

// Each slave is caught separately, so a scenario that cannot be loaded does not keep the others
// from reloading. It runs between the server's steps, not in the signal handler.
void ReloadScenarios(std::vector<qk52v_sim::SlaveUnit>& slaves) {
    for (qk52v_sim::SlaveUnit& slave : slaves) {
        try {
            slave.ReloadScenario();
        } catch (const tools::UsageError& error) {
            std::cerr << "qk52v-sim: " << error.what() << " (slave " << slave.Address()
                      << " kept as it was)" << std::endl;
        }
    }
}

// Serves one client after another on the listener until a stop signal: a
// client is served until it goes away or another one connects, which then
// takes the line over (a master that lost its connection without a word
// would otherwise hold the line for good).
void ServeClients(qk52v_sim::TcpListener& listener, qk52v_sim::SlaveLine& line,
                  qk52v_sim::SlaveServer& server, std::vector<qk52v_sim::SlaveUnit>& slaves) {
    constexpr std::chrono::milliseconds kAcceptWait(200);
    while (!g_stop.load()) {
        // exchange reads and clears the flag in one step. A SIGHUP that arrives during a reload
        // sets it again and causes another, while several before this point count as one.
        if (g_reload.exchange(false)) ReloadScenarios(slaves);
        const int client = listener.Accept(kAcceptWait);
        if (client < 0) continue;
        // Each client gets its own flag, so ending one client's service leaves g_stop alone and
        // the loop goes on to the next.
        std::atomic<bool> done{false};
        line.Attach(client);
        server.Serve(done, [&] {
            if (g_reload.exchange(false)) ReloadScenarios(slaves);
            // A waiting client is only noticed here, not accepted. Setting `done` ends Serve, and
            // the Accept at the top of the loop then takes the new one.
            if (g_stop.load() || qk52v_sim::PeerGone(client) || listener.Pending()) done = true;
        });
        // The line lets go of the descriptor before it is closed, because the system may give the
        // same number to the next file or socket opened.
        line.Attach(-1);
        close(client);
    }
}

// Builds the slaves, the log and one line, then serves until a stop signal. Errors leave as
// exceptions for main to turn into an exit code.
int Run(const qk52v_sim::SimOptions& options) {
    std::vector<qk52v_sim::SlaveUnit> slaves;
    for (std::size_t i = 0; i < options.slaves.size(); ++i) {
        const qk52v_sim::SlaveOptions& slave = options.slaves[i];
        // The second argument is the slave's place in the list, not its address: slaves 5 and 9
        // get 0 and 1.
        slaves.emplace_back(slave.address, static_cast<int>(i), !options.fixedValues,
                            slave.registers, slave.silent);
    }
    qk52v_sim::RequestLog log;
    if (!options.log.empty()) log = qk52v_sim::RequestLog(options.log);
    // The handlers are in place before the ready line is printed, so a script that waits for that
    // line can send a signal straight away.
    InstallSignals();

    // Locals are destroyed in reverse order, so the line goes before the pseudo-terminal it was
    // built on.
    std::unique_ptr<qk52v_sim::PseudoTerminal> pty;
    std::unique_ptr<qk52v_sim::TcpListener> listener;
    std::unique_ptr<qk52v_sim::SlaveLine> line;
    // When several are given, listen wins over pty, and pty over the serial port. Each ready line
    // ends in std::endl, whose flush shows it at once to a program reading through a pipe.
    if (!options.listen.empty()) {
        listener = std::make_unique<qk52v_sim::TcpListener>(options.listen);
        line = std::make_unique<qk52v_sim::SlaveLine>(options.line);
        std::cout << "qk52v-sim: " << SlaveNames(slaves) << " ready on tcp://"
                  << listener->Address() << std::endl;
    } else if (!options.pty.empty()) {
        pty = std::make_unique<qk52v_sim::PseudoTerminal>();
        pty->LinkAs(options.pty);
        line = std::make_unique<qk52v_sim::SlaveLine>(*pty, options.line);
        std::cout << "qk52v-sim: " << SlaveNames(slaves) << " ready on " << options.pty << " -> "
                  << pty->SlaveName() << std::endl;
    } else {
        line = std::make_unique<qk52v_sim::SlaveLine>(options.port, options.line);
        std::cout << "qk52v-sim: " << SlaveNames(slaves) << " ready on " << options.port
                  << std::endl;
    }
    const auto characterTime =
        options.pace ? qk52v_sim::CharacterTime(options.line) : std::chrono::nanoseconds(0);
    qk52v_sim::SlaveServer server(*line, slaves, options.faults, log, characterTime);
    if (listener) {
        ServeClients(*listener, *line, server, slaves);
        return 0;
    }
    // There are no clients to change here, so g_stop itself ends the service and the callback only
    // has reloads to do.
    server.Serve(g_stop, [&] {
        if (g_reload.exchange(false)) ReloadScenarios(slaves);
    });
    return 0;
}

}  // namespace

// Exits with 0 after a normal stop or the help text, 2 on a usage error and 1 on any other
// standard exception. The handler for UsageError stands first so that the general one cannot take
// its errors.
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
