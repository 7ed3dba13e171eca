#pragma once

#include <string>
#include <vector>

#include "tools/drvhost/line/modbus_request.h"

namespace drvhost {

// The master's end of a Modbus RTU line: a real port, a pseudo-terminal or a
// fake in tests.
class ModbusLine {
public:
    virtual ~ModbusLine() = default;
    // Sends the request and waits for the reply. True with the whole reply
    // frame (slave address to CRC) in `reply`; false with the reason in
    // `error` (timeout, CRC error, ...).
    virtual bool Exchange(const ModbusRequest& request, std::vector<unsigned char>& reply,
                          std::string& error) = 0;
};

}  // namespace drvhost
