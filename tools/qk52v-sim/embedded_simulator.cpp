#include "tools/qk52v-sim/embedded_simulator.h"

#include "tools/qk52v-sim/pseudo_terminal.h"
#include "tools/qk52v-sim/register_bank.h"
#include "tools/qk52v-sim/request_log.h"
#include "tools/qk52v-sim/slave_line.h"
#include "tools/qk52v-sim/slave_server.h"

namespace qk52v_sim {

EmbeddedSimulator::EmbeddedSimulator(int slave) : pty_(std::make_unique<PseudoTerminal>()) {
    auto line = std::make_shared<SlaveLine>(*pty_, LineSettings{}, slave);
    thread_ = std::thread([this, line] {
        RegisterBank bank(true);
        RequestLog log;
        SlaveServer server(*line, bank, Faults{}, log);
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
