#pragma once

#include <string>

#include <modbus/modbus.h>

#include "tools/drvhost/modbus_line.h"

namespace drvhost {

struct LineSettings {
    std::string port;
    int baud = 9600;
    char parity = 'N';
    int slave = 1;
    int timeoutMs = 1000;
};

// A Modbus RTU line through libmodbus: requests go out as raw frames so that
// every reply comes back as the slave sent it.
class RtuLine : public ModbusLine {
public:
    // Opens the port; throws tools::UsageError naming it and the reason.
    explicit RtuLine(const LineSettings& settings);
    ~RtuLine() override;
    RtuLine(const RtuLine&) = delete;
    RtuLine& operator=(const RtuLine&) = delete;

    bool Exchange(const ModbusRequest& request, std::vector<unsigned char>& reply,
                  std::string& error) override;

private:
    // After an I/O error the port is closed and opened again before the next
    // request, so a line that vanished (a pseudo-terminal whose slave went
    // away, an unplugged adapter) is polled again once it is back.
    bool Reopen(std::string& error);

    modbus_t* ctx_ = nullptr;
    std::string port_;
    int slave_;
    bool broken_ = false;
    // The last exchange ended in a reply that answers its request, so nothing
    // of it is left on the line to flush.
    bool settled_ = false;
    std::vector<unsigned char> frame_;  // the request going out
};

}  // namespace drvhost
