#pragma once

#include <string>

namespace drvhost {

struct LineSettings {
    // A serial device, or a server: tcp://HOST:PORT or modbus-tcp://HOST:PORT.
    std::string port;
    // A server's serial side: these set the silence and the time on the wire.
    int baud = 9600;
    char parity = 'N';
    int timeoutMs = 1000;  // for a whole exchange, request and reply; also to connect
    int stopBits = 1;
    // Kept before every request since the last byte seen on the line, so
    // that the slaves that listen see two frames, not one; below 0: the
    // Modbus default for the line's speed.
    double silenceSeconds = -1;
    // After a failed reopen the next attempt waits this long, twice as long
    // after each further failure, up to reopenLimitSeconds; 0 tries again at
    // every request.
    double reopenFirstSeconds = 0;
    double reopenLimitSeconds = 0;
};

// What went over a line: for the share of time the wire was busy.
struct WireCount {
    unsigned long exchanges = 0;
    unsigned long dropped = 0;     // whole frames that answered another exchange
    unsigned long neverQuiet = 0;  // exchanges given up: no silence before the timeout
    // Frames both ways and the silence before each at the line's speed, or
    // the time the exchange took when that was shorter.
    double busySeconds = 0;
};

}  // namespace drvhost
