/*
 * Picks the line class from the framing the port's text parses to.
 */
#include "tools/drvhost/line/open_line.h"

#include <string>

#include "tools/drvhost/config/network_port.h"
#include "tools/drvhost/line/mbap_line.h"

namespace drvhost {

std::unique_ptr<RtuLine> OpenModbusLine(const LineSettings& settings, Clock& clock,
                                        const std::atomic<bool>* stop) {
    std::string fault;
    const auto server = ParseNetworkPort(settings.port, fault);
    // A port that does not parse as a server, such as a serial device, is no error here: it goes
    // to RtuLine and `fault` is not used.
    if (server && server->framing == NetworkPort::Framing::Mbap) {
        return std::make_unique<MbapLine>(settings, clock, stop);
    }
    return std::make_unique<RtuLine>(settings, clock, stop);
}

}  // namespace drvhost
