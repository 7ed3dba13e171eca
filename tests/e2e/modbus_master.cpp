/*
 * Wraps one libmodbus RTU context, made by NewContext and freed by the destructor. Each Read or
 * Write sets its slave first, so calls to different slaves can be mixed; a failure leaves its
 * reason in error_. The port is either opened here or lent by the caller as a descriptor.
 */
#include "modbus_master.h"

#include <cerrno>
#include <stdexcept>

namespace e2e {
namespace {

modbus_t* NewContext(const std::string& port, int timeoutMs) {
    modbus_t* ctx = modbus_new_rtu(port.c_str(), 9600, 'N', 8, 1);
    if (ctx == nullptr) throw std::runtime_error("modbus_new_rtu " + port);
    // libmodbus takes seconds and microseconds: 1500 ms becomes 1 and 500000.
    modbus_set_response_timeout(ctx, static_cast<std::uint32_t>(timeoutMs / 1000),
                                static_cast<std::uint32_t>(timeoutMs % 1000) * 1000);
    return ctx;
}

}  // namespace

ModbusMaster::ModbusMaster(const std::string& port, int timeoutMs)
    : ctx_(NewContext(port, timeoutMs)) {
    if (modbus_connect(ctx_) != 0) {
        const std::string reason = modbus_strerror(errno);
        // A constructor that throws gets no destructor call, so the context is freed here.
        modbus_free(ctx_);
        throw std::runtime_error("cannot open " + port + ": " + reason);
    }
}

// /dev/null only fills in the device name; modbus_connect is not called, so it is not opened.
ModbusMaster::ModbusMaster(int fd, int timeoutMs)
    : ctx_(NewContext("/dev/null", timeoutMs)), ownsPort_(false) {
    modbus_set_socket(ctx_, fd);
}

ModbusMaster::~ModbusMaster() {
    if (ownsPort_) {
        modbus_close(ctx_);
    } else {
        // Detached, not closed: the descriptor stays the caller's.
        modbus_set_socket(ctx_, -1);
    }
    modbus_free(ctx_);
}

std::optional<std::vector<std::uint16_t>> ModbusMaster::Read(int slave, int address, int count) {
    std::vector<std::uint16_t> words(static_cast<std::size_t>(count));
    modbus_set_slave(ctx_, slave);
    if (modbus_read_registers(ctx_, address, count, words.data()) != count) {
        // Read before the flush, which may change errno.
        error_ = modbus_strerror(errno);
        // A late or broken reply must not be taken for the next one.
        modbus_flush(ctx_);
        return std::nullopt;
    }
    return words;
}

bool ModbusMaster::Write(int slave, int address, std::uint16_t value) {
    modbus_set_slave(ctx_, slave);
    if (modbus_write_register(ctx_, address, value) != 1) {
        error_ = modbus_strerror(errno);
        modbus_flush(ctx_);
        return false;
    }
    return true;
}

long ReadOne(ModbusMaster& master, int slave, int address) {
    const auto words = master.Read(slave, address, 1);
    // -1 cannot be mistaken for a register's value, which is 0 to 65535.
    return words ? (*words)[0] : -1;
}

}  // namespace e2e
