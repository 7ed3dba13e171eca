/*
 * Wraps a libmodbus RTU context around a descriptor that is either opened here or lent by someone
 * else. ownsPort_ records which, and the destructor closes the descriptor or merely detaches it
 * accordingly.
 */
#include "tools/qk52v-sim/slave_line.h"

#include <cerrno>
#include <system_error>

#include "tools/common/command_line.h"
#include "tools/qk52v-sim/pseudo_terminal.h"

namespace qk52v_sim {
namespace {

modbus_t* NewContext(const std::string& device, const LineSettings& settings) {
    modbus_t* ctx =
        modbus_new_rtu(device.c_str(), settings.baud, settings.parity, 8, settings.stopBits);
    if (ctx == nullptr) {
        throw tools::UsageError("cannot use " + device + ": " + modbus_strerror(errno));
    }
    return ctx;
}

}  // namespace

std::chrono::nanoseconds CharacterTime(const LineSettings& settings) {
    // 9600 baud, no parity and one stop bit make 10 bits, or 1041666 ns after integer division.
    // The long long constant keeps the product from overflowing an int.
    const int bits = 1 + 8 + (settings.parity == 'N' ? 0 : 1) + settings.stopBits;
    return std::chrono::nanoseconds(1000000000LL * bits / settings.baud);
}

SlaveLine::SlaveLine(const std::string& device, const LineSettings& settings)
    : ctx_(NewContext(device, settings)), ownsPort_(true) {
    if (modbus_connect(ctx_) != 0) {
        // Copied before modbus_free, which may change errno. The destructor does not run when a
        // constructor throws, so the context is freed here.
        const std::string reason = modbus_strerror(errno);
        modbus_free(ctx_);
        throw tools::UsageError("cannot open serial port " + device + ": " + reason);
    }
}

SlaveLine::SlaveLine(PseudoTerminal& pty, const LineSettings& settings)
    : ctx_(NewContext(pty.SlaveName(), settings)) {
    // The master side is already open and needs no line settings: hand it over.
    modbus_set_socket(ctx_, pty.MasterFd());
}

SlaveLine::SlaveLine(const LineSettings& settings) : ctx_(NewContext("connection", settings)) {}

SlaveLine::~SlaveLine() {
    if (ownsPort_) {
        modbus_close(ctx_);
    } else {
        modbus_set_socket(ctx_, -1);  // its owner closes the descriptor
    }
    modbus_free(ctx_);
}

}  // namespace qk52v_sim
