#pragma once

#include <chrono>
#include <string>

#include <modbus/modbus.h>

namespace qk52v_sim {

class PseudoTerminal;

// How characters travel on the line.
struct LineSettings {
    int baud = 9600;
    char parity = 'N';  // N, E or O
    int stopBits = 1;
};

// The time one character takes on the line: a start bit, 8 data bits, the
// parity bit if any and the stop bits.
std::chrono::nanoseconds CharacterTime(const LineSettings& settings);

// The simulator's end of a Modbus RTU line: a libmodbus context on a serial
// device, on the master side of a pseudo-terminal or on a TCP connection.
class SlaveLine {
public:
    // Opens a serial device; throws tools::UsageError with the system's reason.
    SlaveLine(const std::string& device, const LineSettings& settings);
    // Serves on the master side of `pty`, which must outlive the line.
    SlaveLine(PseudoTerminal& pty, const LineSettings& settings);
    // Serves on descriptors handed over by Attach (a client's connection),
    // which their owner closes.
    explicit SlaveLine(const LineSettings& settings);
    ~SlaveLine();
    SlaveLine(const SlaveLine&) = delete;
    SlaveLine& operator=(const SlaveLine&) = delete;

    modbus_t* Context() const { return ctx_; }
    int Fd() const { return modbus_get_socket(ctx_); }
    // Serves on `fd` from now on (-1: on nothing).
    void Attach(int fd) { modbus_set_socket(ctx_, fd); }

private:
    modbus_t* ctx_ = nullptr;
    bool ownsPort_ = false;
};

}  // namespace qk52v_sim
