#include "tools/drvhost/config/network_port.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>

#include "tools/common/command_line.h"

namespace drvhost {
namespace {

constexpr const char* kRawScheme = "tcp://";
constexpr const char* kGatewayScheme = "modbus-tcp://";

// A text shorter than the prefix compares unequal, so no length check is needed.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// Looks at the scheme only; a port accepted here can still fail in ParseNetworkPort.
bool IsNetworkPort(const std::string& port) {
    return StartsWith(port, kRawScheme) || StartsWith(port, kGatewayScheme);
}

std::optional<NetworkPort> ParseNetworkPort(const std::string& port, std::string& fault) {
    NetworkPort server;
    std::string rest;
    if (StartsWith(port, kRawScheme)) {
        rest = port.substr(std::string(kRawScheme).size());
    } else if (StartsWith(port, kGatewayScheme)) {
        server.framing = NetworkPort::Framing::Mbap;
        rest = port.substr(std::string(kGatewayScheme).size());
    } else {
        fault = port + " is not tcp://HOST:PORT or modbus-tcp://HOST:PORT";
        return std::nullopt;
    }
    // The last colon splits, so those of an IPv6 address stay with the host: "[::1]:4001" gives
    // "[::1]" and "4001".
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string::npos) {
        fault = port + " names no port number (HOST:PORT)";
        return std::nullopt;
    }
    server.host = rest.substr(0, colon);
    // An IPv6 address is written in brackets, as in tcp://[::1]:4001.
    if (server.host.size() >= 2 && server.host.front() == '[' && server.host.back() == ']') {
        server.host = server.host.substr(1, server.host.size() - 2);
    }
    long long number = 0;
    const std::string service = rest.substr(colon + 1);
    if (!tools::ParseInteger(service, 1, 65535, number)) {
        fault = port + ": \"" + service + "\" is not a port number from 1 to 65535";
        return std::nullopt;
    }
    // Written back from the number as plain decimal digits, which AI_NUMERICSERV in ResolveServer
    // requires.
    server.service = std::to_string(number);
    // The outer brackets are gone by now, so one found here is unpaired or misplaced, as in
    // "[::1".
    if (server.host.empty() || server.host.find_first_of("/[] ") != std::string::npos) {
        fault = port + " names no host";
        return std::nullopt;
    }
    return server;
}

ResolvedAddresses ResolveServer(const NetworkPort& server, std::string& fault) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int failure = getaddrinfo(server.host.c_str(), server.service.c_str(), &hints, &found);
    if (failure != 0) {
        fault = gai_strerror(failure);
        // The deleter is not called for a null pointer, so the failed result needs no special
        // care.
        return {nullptr, freeaddrinfo};
    }
    return {found, freeaddrinfo};
}

std::vector<std::string> ServerAddresses(const NetworkPort& server, std::string& fault) {
    const ResolvedAddresses found = ResolveServer(server, fault);
    if (!found) return {};
    std::vector<std::string> addresses;
    for (const addrinfo* entry = found.get(); entry != nullptr; entry = entry->ai_next) {
        char host[NI_MAXHOST];
        // NI_NUMERICHOST writes the address in digits without a reverse lookup. An entry that
        // cannot be written is skipped, not fatal.
        if (getnameinfo(entry->ai_addr, entry->ai_addrlen, host, sizeof host, nullptr, 0,
                        NI_NUMERICHOST) != 0) {
            continue;
        }
        const std::string address(host);
        const bool v6 = address.find(':') != std::string::npos;
        const std::string text = (v6 ? "[" + address + "]" : address) + ":" + server.service;
        // The linear search drops duplicates while keeping the resolver's order, which a sorted
        // set would lose.
        if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
            addresses.push_back(text);
        }
    }
    // Covers a lookup that succeeded but left no entry that could be written.
    if (addresses.empty()) fault = "no address";
    return addresses;
}

}  // namespace drvhost
