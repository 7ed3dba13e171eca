/*
 * Chooses the opener by the port's text alone; only the server opener is given the stop flag, and
 * the port is not opened through it here.
 */
#include "tools/drvhost/line/port_opener.h"

#include "tools/drvhost/config/network_port.h"
#include "tools/drvhost/line/serial_opener.h"
#include "tools/drvhost/line/server_opener.h"

namespace drvhost {

std::unique_ptr<PortOpener> MakePortOpener(const LineSettings& settings,
                                           const std::atomic<bool>* stop) {
    if (IsNetworkPort(settings.port)) return std::make_unique<ServerOpener>(settings, stop);
    return std::make_unique<SerialOpener>(settings);
}

}  // namespace drvhost
