#pragma once

#include <deque>
#include <optional>

#include "host/services.h"
#include "tools/drvhost/line/modbus_request.h"
#include "tools/drvhost/report/event_log.h"

namespace drvhost {

// The device's serial side as the host gives it: requests are logged and
// queued, never carried out inside the device's call, because the device
// issues its next request from inside its reply handler. The device's chain
// takes them from here one at a time.
class QueuedTransport : public host::ModbusTransport {
public:
    explicit QueuedTransport(EventLog& log) : log_(log) {}

    void SetPortOpen(bool open) { portOpen_ = open; }
    std::optional<ModbusRequest> Take();
    // The request Take() would give, left in place; null when none waits.
    const ModbusRequest* Next() const { return queue_.empty() ? nullptr : &queue_.front(); }
    void Clear() { queue_.clear(); }

    bool OpenPort(SPModbus& device) override;
    void ReadRegisters(SPModbus& device, int start, int count) override;
    void WriteRegister(SPModbus& device, int address, int value) override;
    void WriteRegisters(SPModbus& device, int start, int count,
                        const unsigned short* values) override;

private:
    EventLog& log_;
    std::deque<ModbusRequest> queue_;
    bool portOpen_ = false;
};

}  // namespace drvhost
