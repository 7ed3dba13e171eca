#pragma once

#include <netdb.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace drvhost {

// A line reached over the network rather than through a serial port.
struct NetworkPort {
    enum class Framing {
        Rtu,   // tcp://: RTU frames over a raw socket, as a serial server passes them on
        Mbap,  // modbus-tcp://: Modbus TCP frames to a gateway
    };

    Framing framing = Framing::Rtu;
    std::string host;     // a name or an address, without brackets
    std::string service;  // the port number, 1 to 65535
};

// Whether `port` names a server (tcp:// or modbus-tcp://) rather than a device.
bool IsNetworkPort(const std::string& port);

// The server `port` names; why it cannot be read in `fault` otherwise.
std::optional<NetworkPort> ParseNetworkPort(const std::string& port, std::string& fault);

// The resolver's answer for the server: its stream addresses, in the
// resolver's order; null, with the resolver's reason in `fault`, when the
// name does not resolve.
using ResolvedAddresses = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;
ResolvedAddresses ResolveServer(const NetworkPort& server, std::string& fault);

// The addresses the server's name stands for, each as "ADDRESS:PORT" (an
// IPv6 address in brackets); empty, with the resolver's reason in `fault`,
// when the name does not resolve.
std::vector<std::string> ServerAddresses(const NetworkPort& server, std::string& fault);

}  // namespace drvhost
