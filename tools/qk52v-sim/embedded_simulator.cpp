/*
 * Runs the slave simulator inside the calling program: the constructor opens a pseudo-terminal and
 * starts a thread that serves on it until the destructor sets stop_ and joins. The slaves, log and
 * server live on that thread's own stack.
 */
#include "tools/qk52v-sim/embedded_simulator.h"

#include "tools/qk52v-sim/pseudo_terminal.h"
#include "tools/qk52v-sim/request_log.h"
#include "tools/qk52v-sim/slave_line.h"
#include "tools/qk52v-sim/slave_server.h"

namespace qk52v_sim {

EmbeddedSimulator::EmbeddedSimulator(int slave) : EmbeddedSimulator(std::vector<int>{slave}) {}

EmbeddedSimulator::EmbeddedSimulator(const std::vector<int>& addresses)
    : pty_(std::make_unique<PseudoTerminal>()) {
    auto line = std::make_shared<SlaveLine>(*pty_, LineSettings{});
    // `addresses` is captured by copy because the one-slave constructor passes a temporary vector.
    thread_ = std::thread([this, line, addresses] {
        std::vector<SlaveUnit> slaves;
        for (std::size_t k = 0; k < addresses.size(); ++k) {
            // Each slave its own variant, so that their values differ.
            slaves.emplace_back(addresses[k], static_cast<int>(k), true, "", false);
        }
        RequestLog log;
        SlaveServer server(*line, slaves, Faults{}, log);
        server.Serve(stop_);
    });
}

EmbeddedSimulator::~EmbeddedSimulator() {
    stop_ = true;
    thread_.join();
}

const std::string& EmbeddedSimulator::Port() const {
    return pty_->SlaveName();
}

}  // namespace qk52v_sim
