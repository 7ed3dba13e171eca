/*
 * Turns the Modbus server's configuration, from a command-line option or a map in the site file,
 * into ModbusServerSettings. Both readers set enabled, and a field that is not given keeps the
 * default of the struct. ListenFault checks the address for both, while writes and writers come
 * from the map alone, so a server set up by the option keeps writes off. Writer addresses pass
 * through CanonicalAddress, which gives one host one spelling.
 */
#include "tools/drvhost/config/modbus_server_settings.h"

#include <arpa/inet.h>

#include <cstring>

#include "tools/common/command_line.h"
#include "tools/drvhost/config/listen_text.h"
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

bool ReadWritesFlag(const SiteFields& fields) {
    const std::string text = fields.Scalar("writes").value_or("false");
    if (text != "true" && text != "false") {
        fields.Fail("writes", tools::VisibleText(text) + " is not true or false");
    }
    return text == "true";
}

std::vector<std::string> ReadWriters(const SiteFields& fields) {
    std::vector<std::string> writers;
    const YAML::Node list = fields.Value("writers");
    if (list.IsNull()) return writers;
    if (!list.IsSequence()) fields.Fail("writers", "needs a list of client addresses");
    for (const YAML::Node& entry : list) {
        // An entry that is no scalar becomes an empty text, which CanonicalAddress turns down like
        // any other non-address, so one check covers both.
        const std::string text = entry.IsScalar() ? entry.Scalar() : "";
        const std::string address = CanonicalAddress(text);
        if (address.empty()) {
            fields.Fail("writers", "\"" + tools::VisibleText(text) + "\" is no IP address");
        }
        writers.push_back(address);
    }
    return writers;
}

}  // namespace

std::string CanonicalAddress(const std::string& text) {
    in_addr v4{};
    in6_addr v6{};
    char out[INET6_ADDRSTRLEN] = {};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        return inet_ntop(AF_INET, &v4, out, sizeof out) != nullptr ? out : "";
    }
    if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return "";
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
        return inet_ntop(AF_INET, &v4, out, sizeof out) != nullptr ? out : "";
    }
    return inet_ntop(AF_INET6, &v6, out, sizeof out) != nullptr ? out : "";
}

ModbusServerSettings ParseModbusServerOption(const std::string& text) {
    ModbusServerSettings settings;
    settings.enabled = true;
    const ListenText split = SplitListenText(text);
    if (split.address) settings.address = *split.address;
    const std::string& port = split.port;
    const std::string fault = ListenFault(settings.address, port);
    if (!fault.empty()) throw tools::UsageError("--modbus-server " + text + ": " + fault);
    long long number = 0;
    tools::ParseInteger(port, 0, 65535, number);
    settings.port = static_cast<int>(number);
    return settings;
}

ModbusServerSettings ReadModbusServerSettings(const YAML::Node& map, const std::string& file) {
    if (!map.IsMap()) ThrowSiteError(file, FileLine(map), "key \"modbusServer\": needs a map");
    const SiteFields fields(map, file, "modbusServer",
                            {"address", "port", "idleTimeout", "writes", "writers"});
    ModbusServerSettings settings;
    settings.enabled = true;
    settings.address = fields.Scalar("address").value_or(settings.address);
    settings.port = static_cast<int>(fields.RequiredInteger("port", 0, 65535));
    // The port has been read with its range already, so passing "0" here leaves the address as the
    // only thing that can be at fault.
    if (!ListenFault(settings.address, "0").empty()) {
        fields.Fail("address", "\"" + tools::VisibleText(settings.address) + "\" is no address");
    }
    settings.idleSeconds = fields.Number("idleTimeout", 0.001, kLongestIdleSeconds, 60);
    settings.writes = ReadWritesFlag(fields);
    settings.writers = ReadWriters(fields);
    // Writers without writes are accepted and leave writes off; the reverse is refused.
    if (settings.writes && settings.writers.empty()) {
        fields.Fail("writes", "true needs writers: the client addresses allowed to write");
    }
    return settings;
}

}  // namespace drvhost
