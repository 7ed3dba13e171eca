#pragma once

#include <modbus/modbus.h>

#include "tools/drvhost/line/port_opener.h"

namespace drvhost {

// A serial port (or pseudo-terminal), set up by libmodbus and taken for this
// process alone: an advisory lock, then the exclusive mode.
class SerialOpener : public PortOpener {
public:
    // Throws tools::UsageError naming the port when it cannot be set up.
    explicit SerialOpener(const LineSettings& settings);
    ~SerialOpener() override;
    SerialOpener(const SerialOpener&) = delete;
    SerialOpener& operator=(const SerialOpener&) = delete;

    int Open(std::string& reason) override;
    void Close() override;
    bool Absent() const override;
    std::string Name() const override { return "serial port " + port_; }
    std::string Again() const override { return "reopen"; }
    bool Networked() const override { return false; }

private:
    // Close, also for the destructor.
    void Shut();

    std::string port_;
    modbus_t* ctx_ = nullptr;
    int fd_ = -1;
};

}  // namespace drvhost
