#include "tools/drvhost/serve/modbus_server.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "tools/common/command_line.h"
#include "tools/drvhost/config/network_port.h"
#include "tools/drvhost/serve/modbus_answer.h"
#include "tools/drvhost/serve/request_frames.h"

namespace drvhost {
namespace {

// Replies a client has not taken yet before it is read from again.
constexpr std::size_t kMostUnsent = 4096;
constexpr int kLongestWaitMs = 1000;
// Clients that may wait to be taken: those past the cap are taken to be closed.
constexpr int kBacklog = 64;

std::string NumericAddress(const sockaddr* address, socklen_t length) {
    char host[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    if (getnameinfo(address, length, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return "?";
    }
    const std::string text = host;
    return (text.find(':') != std::string::npos ? "[" + text + "]" : text) + ":" + service;
}

// A listening socket on the first of the address's resolutions that binds;
// SO_REUSEADDR only, so a port another program listens on is refused.
int Listen(const ModbusServerSettings& settings, std::string& bound) {
    const std::string where = settings.address + ":" + std::to_string(settings.port);
    NetworkPort server;
    server.host = settings.address;
    server.service = std::to_string(settings.port);
    std::string fault;
    const ResolvedAddresses found = ResolveServer(server, fault);
    if (!found) throw tools::UsageError("modbus server: cannot resolve " + where + ": " + fault);
    for (const addrinfo* at = found.get(); at != nullptr; at = at->ai_next) {
        const int fd =
            socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol);
        if (fd < 0) {
            fault = std::strerror(errno);
            continue;
        }
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, at->ai_addr, at->ai_addrlen) == 0 && listen(fd, kBacklog) == 0) {
            sockaddr_storage local{};
            socklen_t length = sizeof local;
            getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
            bound = NumericAddress(reinterpret_cast<sockaddr*>(&local), length);
            return fd;
        }
        fault = std::strerror(errno);
        close(fd);
    }
    throw tools::UsageError("modbus server: cannot listen on " + where + ": " + fault);
}

}  // namespace

struct ModbusServer::Connection {
    int fd = -1;
    std::vector<unsigned char> received;  // less than one whole frame
    std::vector<unsigned char> unsent;
    Clock::TimePoint lastHeard{};

    ~Connection() {
        if (fd >= 0) close(fd);
    }
};

ModbusServer::ModbusServer(const ModbusServerSettings& settings,
                           std::map<int, const RegisterBoard*> units, Clock& clock)
    : units_(std::move(units)),
      clock_(clock),
      idle_(std::chrono::duration_cast<Clock::TimePoint::duration>(
          std::chrono::duration<double>(settings.idleSeconds))) {
    listen_ = Listen(settings, address_);
    if (pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) {
        close(listen_);
        throw tools::UsageError(std::string("modbus server: no pipe: ") + std::strerror(errno));
    }
}

ModbusServer::~ModbusServer() {
    stop_.store(true);
    if (thread_.joinable()) {
        const char byte = 0;
        [[maybe_unused]] const auto written = write(wake_[1], &byte, 1);
        thread_.join();
    }
    connections_.clear();
    close(listen_);
    close(wake_[0]);
    close(wake_[1]);
}

void ModbusServer::Start() {
    thread_ = std::thread([this] {
        while (!stop_.load()) Turn(kLongestWaitMs);
    });
}

int ModbusServer::WaitMs(int waitMs) {
    const auto now = clock_.Now();
    for (const auto& connection : connections_) {
        const auto left = connection->lastHeard + idle_ - now;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        waitMs = static_cast<int>(std::clamp<long long>(ms, 0, waitMs));
    }
    return waitMs;
}

void ModbusServer::Turn(int waitMs) {
    std::vector<pollfd> watched;
    watched.push_back({listen_, POLLIN, 0});
    watched.push_back({wake_[0], POLLIN, 0});
    for (const auto& connection : connections_) {
        // A client that takes no replies is not read from until it does.
        const short events = connection->unsent.size() >= kMostUnsent ? POLLOUT
                             : connection->unsent.empty()             ? POLLIN
                                                                      : POLLIN | POLLOUT;
        watched.push_back({connection->fd, events, 0});
    }
    if (poll(watched.data(), watched.size(), WaitMs(waitMs)) < 0 && errno != EINTR) return;
    const auto now = clock_.Now();
    std::vector<std::unique_ptr<Connection>> kept;
    for (std::size_t k = 0; k < connections_.size(); ++k) {
        Connection& connection = *connections_[k];
        const short seen = watched[k + 2].revents;
        bool keep = true;
        if ((seen & (POLLIN | POLLHUP | POLLERR)) != 0) {
            keep = Read(connection);
            if (keep) connection.lastHeard = now;
        }
        if (keep && !connection.unsent.empty()) keep = Flush(connection);
        if (keep && now - connection.lastHeard >= idle_) keep = false;
        if (keep) kept.push_back(std::move(connections_[k]));
    }
    connections_ = std::move(kept);
    if ((watched[0].revents & POLLIN) != 0) Accept();
    if ((watched[1].revents & POLLIN) != 0) {
        char drained[16];
        while (read(wake_[0], drained, sizeof drained) > 0) {
        }
    }
}

void ModbusServer::Accept() {
    while (true) {
        const int fd = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        // Past the cap a client is closed at once rather than left waiting.
        if (connections_.size() >= kMostConnections) {
            close(fd);
            continue;
        }
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        connection->lastHeard = clock_.Now();
        connections_.push_back(std::move(connection));
    }
}

bool ModbusServer::Read(Connection& connection) {
    unsigned char chunk[512];
    const ssize_t got = recv(connection.fd, chunk, sizeof chunk, 0);
    if (got == 0) return false;
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    connection.received.insert(connection.received.end(), chunk, chunk + got);
    std::vector<std::vector<unsigned char>> frames;
    const bool modbus = TakeRequestFrames(connection.received, frames);
    const UnitLookup units = [this](int unit) -> std::optional<RegisterBoard::View> {
        const auto found = units_.find(unit);
        if (found == units_.end()) return std::nullopt;
        return found->second->Get();
    };
    for (const std::vector<unsigned char>& frame : frames) {
        const std::vector<unsigned char> reply = AnswerRequest(frame, units);
        if (reply.empty()) return false;
        connection.unsent.insert(connection.unsent.end(), reply.begin(), reply.end());
    }
    if (!modbus) {
        Flush(connection);
        return false;
    }
    return Flush(connection);
}

bool ModbusServer::Flush(Connection& connection) {
    while (!connection.unsent.empty()) {
        const ssize_t sent =
            send(connection.fd, connection.unsent.data(), connection.unsent.size(), MSG_NOSIGNAL);
        if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        connection.unsent.erase(connection.unsent.begin(), connection.unsent.begin() + sent);
    }
    return true;
}

}  // namespace drvhost
