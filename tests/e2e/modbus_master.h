#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <modbus/modbus.h>

namespace e2e {

// libmodbus as the master of a test: reads and writes holding registers of
// any slave on one line.
class ModbusMaster {
public:
    // Opens `port` at 9600 baud, 8N1, with the given reply timeout.
    explicit ModbusMaster(const std::string& port, int timeoutMs = 500);
    // Works on a descriptor the test holds (and keeps).
    explicit ModbusMaster(int fd, int timeoutMs = 500);
    ~ModbusMaster();
    ModbusMaster(const ModbusMaster&) = delete;
    ModbusMaster& operator=(const ModbusMaster&) = delete;

    // The registers read, or nothing when no valid reply came (Error() says why).
    std::optional<std::vector<std::uint16_t>> Read(int slave, int address, int count);
    bool Write(int slave, int address, std::uint16_t value);
    std::string Error() const { return error_; }

private:
    modbus_t* ctx_ = nullptr;
    bool ownsPort_ = true;
    std::string error_;
};

// One register's value, or -1 when no valid reply came.
long ReadOne(ModbusMaster& master, int slave, int address);

}  // namespace e2e
