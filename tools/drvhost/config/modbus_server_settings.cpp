#include "tools/drvhost/config/modbus_server_settings.h"

#include "tools/common/command_line.h"
#include "tools/drvhost/config/network_port.h"
#include "tools/drvhost/config/site_fields.h"

namespace drvhost {
namespace {

constexpr double kLongestIdleSeconds = 86400;

// Why ADDRESS and PORT name no place to listen, or an empty text. Port 0
// asks for any free one, which a server to reach may not name.
std::string ListenFault(const std::string& address, const std::string& port) {
    std::string fault;
    const std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
    ParseNetworkPort("tcp://" + host + ":" + (port == "0" ? "1" : port), fault);
    return fault.empty() ? "" : "expected [ADDR:]PORT, PORT from 0 to 65535";
}

}  // namespace

ModbusServerSettings ParseModbusServerOption(const std::string& text) {
    ModbusServerSettings settings;
    settings.enabled = true;
    std::string port = text;
    const auto colon = text.rfind(':');
    if (colon != std::string::npos) {
        settings.address = text.substr(0, colon);
        port = text.substr(colon + 1);
        // "[::1]:1502" names an IPv6 address in brackets.
        if (settings.address.size() >= 2 && settings.address.front() == '[' &&
            settings.address.back() == ']') {
            settings.address = settings.address.substr(1, settings.address.size() - 2);
        }
    }
    const std::string fault = ListenFault(settings.address, port);
    if (!fault.empty()) throw tools::UsageError("--modbus-server " + text + ": " + fault);
    long long number = 0;
    tools::ParseInteger(port, 0, 65535, number);
    settings.port = static_cast<int>(number);
    return settings;
}

ModbusServerSettings ReadModbusServerSettings(const YAML::Node& map, const std::string& file) {
    if (!map.IsMap()) ThrowSiteError(file, FileLine(map), "key \"modbusServer\": needs a map");
    const SiteFields fields(map, file, "modbusServer", {"address", "port", "idleTimeout"});
    ModbusServerSettings settings;
    settings.enabled = true;
    settings.address = fields.Scalar("address").value_or(settings.address);
    settings.port = static_cast<int>(fields.RequiredInteger("port", 0, 65535));
    if (!ListenFault(settings.address, "0").empty()) {
        fields.Fail("address", "\"" + tools::VisibleText(settings.address) + "\" is no address");
    }
    settings.idleSeconds = fields.Number("idleTimeout", 0.001, kLongestIdleSeconds, 60);
    return settings;
}

}  // namespace drvhost
