#pragma once

#include <atomic>
#include <memory>

#include "tools/drvhost/line/rtu_line.h"

namespace drvhost {

// The line the settings' port calls for: a Modbus TCP gateway for
// modbus-tcp://, RTU frames otherwise (a serial port, or tcp:// to a serial
// server). Throws as RtuLine does.
std::unique_ptr<RtuLine> OpenModbusLine(const LineSettings& settings, Clock& clock,
                                        const std::atomic<bool>* stop);

}  // namespace drvhost
