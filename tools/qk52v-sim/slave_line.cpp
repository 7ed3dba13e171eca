#include "tools/qk52v-sim/slave_line.h"

#include <cerrno>
#include <system_error>

#include "tools/common/command_line.h"
#include "tools/qk52v-sim/pseudo_terminal.h"

namespace qk52v_sim {
namespace {

modbus_t* NewContext(const std::string& device, int baud, int slave) {
    modbus_t* ctx = modbus_new_rtu(device.c_str(), baud, 'N', 8, 1);
    if (ctx == nullptr) {
        throw tools::UsageError("cannot use " + device + ": " + modbus_strerror(errno));
    }
    modbus_set_slave(ctx, slave);
    // Wake up regularly while idle so that a stop request is seen.
    modbus_set_indication_timeout(ctx, 0, 200000);
    return ctx;
}

}  // namespace

SlaveLine::SlaveLine(const std::string& device, int baud, int slave)
    : ctx_(NewContext(device, baud, slave)), ownsPort_(true) {
    if (modbus_connect(ctx_) != 0) {
        const std::string reason = modbus_strerror(errno);
        modbus_free(ctx_);
        throw tools::UsageError("cannot open serial port " + device + ": " + reason);
    }
}

SlaveLine::SlaveLine(PseudoTerminal& pty, int baud, int slave)
    : ctx_(NewContext(pty.SlaveName(), baud, slave)) {
    // The master side is already open and needs no line settings: hand it over.
    modbus_set_socket(ctx_, pty.MasterFd());
}

SlaveLine::~SlaveLine() {
    if (ownsPort_) {
        modbus_close(ctx_);
    } else {
        modbus_set_socket(ctx_, -1);  // the pseudo-terminal closes its own descriptor
    }
    modbus_free(ctx_);
}

}  // namespace qk52v_sim
