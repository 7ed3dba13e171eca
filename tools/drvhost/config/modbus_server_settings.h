#pragma once

#include <string>

#include <yaml-cpp/yaml.h>

namespace drvhost {

// Where drvhost's Modbus TCP server listens and how long it keeps a client.
struct ModbusServerSettings {
    bool enabled = false;
    std::string address = "127.0.0.1";  // loopback unless one is given
    int port = 0;                       // 0: any free port, said at start
    double idleSeconds = 60;            // a connection silent this long is closed
};

// "[ADDR:]PORT" of --modbus-server. Throws tools::UsageError naming the option.
ModbusServerSettings ParseModbusServerOption(const std::string& text);

// The site file's top-level "modbusServer" map: address, port, idleTimeout.
// Throws the site file's errors.
ModbusServerSettings ReadModbusServerSettings(const YAML::Node& map, const std::string& file);

}  // namespace drvhost
