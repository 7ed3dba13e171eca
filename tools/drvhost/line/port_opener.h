#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "tools/drvhost/line/line_settings.h"

namespace drvhost {

// Opens and closes the descriptor a line talks through: a serial port or a
// connection to a server. The line reads and writes it with poll alike.
class PortOpener {
public:
    virtual ~PortOpener() = default;
    // The descriptor, non-blocking; -1 with the reason otherwise.
    virtual int Open(std::string& reason) = 0;
    // Gives up the descriptor Open returned.
    virtual void Close() = 0;
    // The first open failed for want of the port itself (a serial port not
    // plugged in, a server not up): waited for, not refused.
    virtual bool Absent() const = 0;
    // For messages: "serial port /dev/ttyUSB0", "server tcp://host:4001".
    virtual std::string Name() const = 0;
    // What opening again is called: "reopen", "reconnect to".
    virtual std::string Again() const = 0;
    // A network connection: writes must not raise SIGPIPE, and a
    // connection that has stopped carrying anything is opened anew.
    virtual bool Networked() const = 0;
};

// The opener for the settings' port; throws tools::UsageError when a serial
// port cannot even be set up.
std::unique_ptr<PortOpener> MakePortOpener(const LineSettings& settings,
                                           const std::atomic<bool>* stop);

}  // namespace drvhost
