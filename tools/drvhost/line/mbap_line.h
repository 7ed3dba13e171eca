#pragma once

#include <cstdint>

#include "tools/drvhost/line/rtu_line.h"

namespace drvhost {

// A line behind a Modbus TCP gateway (modbus-tcp://HOST:PORT): each request
// goes out with its own transaction id and the slave's address as the unit
// id; no CRC, and no silence on this side, which the gateway keeps on its
// serial line. A reply of another transaction or unit is dropped as a frame
// of another exchange. The reply is handed up as the RTU frame the slave
// sent on its line, CRC included, so devices see what they see on a serial
// line. Connecting, reconnecting and the timeouts are a serial server's.
class MbapLine : public RtuLine {
public:
    using RtuLine::RtuLine;

protected:
    bool Transfer(const ModbusRequest& request, std::vector<unsigned char>& reply,
                  std::string& error) override;

private:
    std::uint16_t transaction_ = 0;
    ReplyAssembler replies_{MbapFrameLength};
};

}  // namespace drvhost
