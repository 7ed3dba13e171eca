#pragma once

#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

namespace drvhost {

// Where drvhost's Modbus TCP server listens and how long it keeps a client.
struct ModbusServerSettings {
    bool enabled = false;
    std::string address = "127.0.0.1";  // loopback unless one is given
    int port = 0;                       // 0: any free port, said at start
    double idleSeconds = 60;            // a connection silent this long is closed
    // Functions 6 and 16, which Modbus TCP sends without credentials: off
    // unless asked for, and then only from these client addresses, each in
    // its canonical numeric form ("192.0.2.7", "2001:db8::7").
    bool writes = false;
    std::vector<std::string> writers;
};

// The canonical numeric form of an IPv4 or IPv6 address (an IPv4 address
// mapped into IPv6 as the IPv4 one); empty when `text` is none.
std::string CanonicalAddress(const std::string& text);

// "[ADDR:]PORT" of --modbus-server. Throws tools::UsageError naming the option.
ModbusServerSettings ParseModbusServerOption(const std::string& text);

// The site file's top-level "modbusServer" map: address, port, idleTimeout,
// writes and writers.
// Throws the site file's errors.
ModbusServerSettings ReadModbusServerSettings(const YAML::Node& map, const std::string& file);

}  // namespace drvhost
