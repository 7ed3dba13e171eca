/*
 * Runs a Modbus TCP server on one thread around poll(): each pass of Turn reads the clients,
 * answers their queued requests, sends what the sockets take, drops idle connections, accepts new
 * ones and then releases held writes. Bytes move through a Connection from received to queued to
 * unsent, and a pending write stops that path in held until its outcome arrives. Connections have
 * no lock; outcomes from other threads pass through settled_ under its own lock, and a byte in a
 * pipe wakes the poll.
 */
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
#include <deque>

#include "tools/common/command_line.h"
#include "tools/drvhost/config/network_port.h"
#include "tools/drvhost/serve/modbus_answer.h"
#include "tools/drvhost/serve/modbus_reply.h"
#include "tools/drvhost/serve/modbus_write.h"
#include "tools/drvhost/serve/request_frames.h"

namespace drvhost {
namespace {

// Replies a client has not taken yet before it is read from again.
constexpr std::size_t kMostUnsent = 4096;
// Longest sleep of a pass in Start()'s loop, so stop_ is looked at again even when no socket
// stirs.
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
    // An IPv6 address has colons of its own, so brackets keep the port apart: "::1" and "1502"
    // give "[::1]:1502".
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
        // Lets a restarted server bind while connections of its last run linger in TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, at->ai_addr, at->ai_addrlen) == 0 && listen(fd, kBacklog) == 0) {
            sockaddr_storage local{};
            socklen_t length = sizeof local;
            // Asks the socket rather than the settings: with port 0 the system chooses one, and
            // only the socket knows which.
            getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
            bound = NumericAddress(reinterpret_cast<sockaddr*>(&local), length);
            return fd;
        }
        // Read before close(), which may change errno. A later resolution that fails too
        // overwrites it, so the final message gives the last reason.
        fault = std::strerror(errno);
        close(fd);
    }
    throw tools::UsageError("modbus server: cannot listen on " + where + ": " + fault);
}

// The client's address in the writers' form; empty when it has none.
std::string ClientAddress(const sockaddr_storage& address, socklen_t length) {
    char host[NI_MAXHOST] = {};
    // Numeric, with no name lookup: Accept calls this on the serving thread, which a slow resolver
    // would stall.
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, nullptr,
                    0, NI_NUMERICHOST) != 0) {
        return "";
    }
    return CanonicalAddress(host);
}

// Starts the id of each write asked here; Settled uses it to pass over outcomes with other ids.
constexpr const char* kWriteIds = "modbus-";

}  // namespace

// One client and the stages of its requests. held and heldId are set and cleared together, and a
// non-empty heldId marks the connection as waiting: it is then not polled for input, not answered
// further and not timed out. Destroying it closes the socket, so leaving it out of connections_ is
// how a client is disconnected.
struct ModbusServer::Connection {
    int fd = -1;
    std::string client;                             // its address; empty when unknown
    std::vector<unsigned char> received;            // less than one whole frame
    std::deque<std::vector<unsigned char>> queued;  // whole requests not yet answered
    std::vector<unsigned char> held;                // a write whose outcome is awaited
    std::string heldId;
    std::vector<unsigned char> unsent;
    Clock::TimePoint lastHeard{};

    ~Connection() {
        if (fd >= 0) close(fd);
    }
};

ModbusServer::ModbusServer(const ModbusServerSettings& settings,
                           std::map<int, const RegisterBoard*> units, Clock& clock)
    : units_(std::move(units)),
      writes_(settings.writes),
      writers_(settings.writers),
      clock_(clock),
      idle_(std::chrono::duration_cast<Clock::TimePoint::duration>(
          std::chrono::duration<double>(settings.idleSeconds))) {
    listen_ = Listen(settings, address_);
    // Both ends are non-blocking: a full pipe must not stall the caller of Settled, and Turn's
    // draining loop must end once the pipe is empty.
    if (pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) {
        // The destructor does not run when the constructor throws, so the socket is closed here.
        close(listen_);
        throw tools::UsageError(std::string("modbus server: no pipe: ") + std::strerror(errno));
    }
}

ModbusServer::~ModbusServer() {
    // The flag is set before the byte is written, so the woken thread finds it. Connections and
    // descriptors go only after the join, while nothing polls them.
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

// Stored without a lock, so the thread that reads them must not be running yet.
void ModbusServer::ServeWrites(WritePort port, std::map<int, std::string> devices) {
    port_ = std::move(port);
    devices_ = std::move(devices);
}

void ModbusServer::Settled(const WriteAnswer& answer) {
    if (answer.id.rfind(kWriteIds, 0) != 0) return;
    {
        const std::lock_guard<std::mutex> held(settledLock_);
        settled_.push_back(answer);
    }
    // The outcome is queued before this byte, so the pass it wakes finds it. A full pipe refuses
    // the byte, but those already in it wake the thread just as well.
    const char byte = 0;
    [[maybe_unused]] const auto written = write(wake_[1], &byte, 1);
}

void ModbusServer::Start() {
    thread_ = std::thread([this] {
        while (!stop_.load()) Turn(kLongestWaitMs);
    });
}

// Shortens the wait to the nearest idle deadline: from 1000 ms, a client with 250.3 ms left makes
// it 251, and one with 900 left keeps 251. Rounding down would make the last fraction of a
// millisecond a busy loop of zero waits. A passed deadline gives 0; waitMs must not be negative.
int ModbusServer::WaitMs(int waitMs) {
    const auto now = clock_.Now();
    for (const auto& connection : connections_) {
        if (!connection->heldId.empty()) continue;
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
        // A client that takes no replies is not read from until it does,
        // nor one whose write waits for its device.
        const bool reading = connection->unsent.size() < kMostUnsent && connection->heldId.empty();
        // POLLOUT is asked for only with bytes to send, since an idle socket is nearly always
        // writable and would end each wait at once. The cap is tested before a read, so the
        // replies to that read may exceed it.
        const short events =
            static_cast<short>((reading ? POLLIN : 0) | (connection->unsent.empty() ? 0 : POLLOUT));
        watched.push_back({connection->fd, events, 0});
    }
    // An interrupted wait carries on with every revents still 0, so idle clients and settled
    // writes are seen to all the same.
    if (poll(watched.data(), watched.size(), WaitMs(waitMs)) < 0 && errno != EINTR) return;
    const auto now = clock_.Now();
    std::vector<std::unique_ptr<Connection>> kept;
    for (std::size_t k = 0; k < connections_.size(); ++k) {
        Connection& connection = *connections_[k];
        // The first two entries are the listening socket and the pipe, so client k is at k + 2.
        // This holds because connections_ is not changed until the loop is over, and new clients
        // are accepted after it.
        const short seen = watched[k + 2].revents;
        bool keep = true;
        if ((seen & (POLLIN | POLLHUP | POLLERR)) != 0) {
            keep = Read(connection);
            if (keep) connection.lastHeard = now;
        }
        // Tried without looking at POLLOUT: a socket that is still full only leaves the bytes in
        // unsent.
        if (keep && !connection.unsent.empty()) keep = Flush(connection);
        if (keep && connection.heldId.empty() && now - connection.lastHeard >= idle_) {
            keep = false;
        }
        if (keep) kept.push_back(std::move(connections_[k]));
    }
    // Connections not moved to kept are destroyed here, which closes their sockets.
    connections_ = std::move(kept);
    if ((watched[0].revents & POLLIN) != 0) Accept();
    if ((watched[1].revents & POLLIN) != 0) {
        char drained[16];
        // Emptied before Release takes the outcomes. In the other order, an outcome queued between
        // the two would lose its byte and wait for the next wake-up.
        while (read(wake_[0], drained, sizeof drained) > 0) {
        }
    }
    Release();
}

void ModbusServer::Release() {
    std::vector<WriteAnswer> settled;
    {
        const std::lock_guard<std::mutex> held(settledLock_);
        // Swapped out so that the lock is not held while replies are built and sent.
        settled.swap(settled_);
    }
    if (settled.empty()) return;
    const auto now = clock_.Now();
    std::vector<std::unique_ptr<Connection>> kept;
    for (auto& connection : connections_) {
        bool keep = true;
        for (const WriteAnswer& answer : settled) {
            if (connection->heldId.empty() || answer.id != connection->heldId) continue;
            const std::vector<unsigned char> reply =
                WriteOutcomeReply(connection->held, answer.outcome);
            connection->unsent.insert(connection->unsent.end(), reply.begin(), reply.end());
            connection->held.clear();
            connection->heldId.clear();
            // The idle time starts afresh, or a write that took longer than the timeout would get
            // its client closed right after the reply.
            connection->lastHeard = now;
            // Requests queued behind the write are answered now, and one of them may be held in
            // turn. An outcome whose id no connection holds, as when the client has left, is
            // dropped.
            keep = Answer(*connection) && Flush(*connection);
        }
        if (keep) kept.push_back(std::move(connection));
    }
    connections_ = std::move(kept);
}

void ModbusServer::Accept() {
    while (true) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = accept4(listen_, reinterpret_cast<sockaddr*>(&peer), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        // Past the cap a client is closed at once rather than left waiting.
        if (connections_.size() >= kMostConnections) {
            close(fd);
            continue;
        }
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        connection->client = ClientAddress(peer, length);
        // The idle time runs from the accept, so a client that never sends anything is closed too.
        connection->lastHeard = clock_.Now();
        connections_.push_back(std::move(connection));
    }
}

bool ModbusServer::Read(Connection& connection) {
    unsigned char chunk[512];
    // One read of at most 512 bytes a pass keeps a busy client from holding up the others; poll()
    // reports the rest again.
    const ssize_t got = recv(connection.fd, chunk, sizeof chunk, 0);
    if (got == 0) return false;
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    connection.received.insert(connection.received.end(), chunk, chunk + got);
    std::vector<std::vector<unsigned char>> frames;
    const bool modbus = TakeRequestFrames(connection.received, frames);
    for (std::vector<unsigned char>& frame : frames) connection.queued.push_back(std::move(frame));
    if (!Answer(connection)) return false;
    // The whole requests before the bad bytes have been answered, so their replies get one try at
    // going out before the connection closes.
    if (!modbus) {
        Flush(connection);
        return false;
    }
    return Flush(connection);
}

bool ModbusServer::Answer(Connection& connection) {
    const UnitLookup units = [this](int unit) -> std::optional<RegisterBoard::View> {
        const auto found = units_.find(unit);
        if (found == units_.end()) return std::nullopt;
        return found->second->Get();
    };
    // Strictly in order: once a write is held, the requests behind it stay queued, so replies
    // leave in the order of the requests.
    while (connection.heldId.empty() && !connection.queued.empty()) {
        const std::vector<unsigned char> frame = std::move(connection.queued.front());
        connection.queued.pop_front();
        // A write to a unit id no device has is answered as a read would be.
        const bool write = IsModbusWrite(frame) && ModbusWordAt(frame, 2) == 0 &&
                           units_.count(frame[kModbusHeader - 1]) != 0;
        const std::vector<unsigned char> reply =
            write ? Write(connection, frame) : AnswerRequest(frame, units);
        // An empty reply means "not Modbus" only for a read; for a write it means that the outcome
        // is pending.
        if (!write && reply.empty()) return false;
        connection.unsent.insert(connection.unsent.end(), reply.begin(), reply.end());
    }
    return true;
}

std::vector<unsigned char> ModbusServer::Write(Connection& connection,
                                               const std::vector<unsigned char>& frame) {
    // Without the writes there is nobody to audit a refusal.
    const auto device = devices_.find(frame[kModbusHeader - 1]);
    if (!port_ || device == devices_.end()) return ModbusException(frame, kIllegalFunction);
    // With writes off the functions are not served, however malformed.
    const std::optional<ModbusWrite> asked = ReadModbusWrite(frame);
    if (!asked) return ModbusException(frame, writes_ ? kIllegalValue : kIllegalFunction);
    WriteAsk ask;
    // The counter keeps ids apart when one client writes twice. The very first ask, from a client
    // of unknown address, is "modbus-?-1".
    ask.id = std::string(kWriteIds) + (connection.client.empty() ? "?" : connection.client) + "-" +
             std::to_string(++asked_);
    ask.channel = "modbus";
    ask.user = connection.client.empty() ? "?" : connection.client;
    ask.device = device->second;
    ask.reg = asked->reg;
    ask.values = asked->values;
    if (!writes_) {
        ask.refusal = "the Modbus server takes no writes";
    } else if (std::find(writers_.begin(), writers_.end(), connection.client) == writers_.end()) {
        ask.refusal = "client " + ask.user + " is not allowed to write";
    }
    // A refused ask is submitted as well, with its reason, and the reply follows from the outcome
    // that comes back.
    const WriteAnswer answer = port_->submit(ask);
    if (answer.outcome != "pending") return WriteOutcomeReply(frame, answer.outcome);
    // An outcome reported before these are set is not missed: Settled only queues it, and Release
    // matches it later on this same thread.
    connection.held = frame;
    connection.heldId = answer.id;
    return {};
}

bool ModbusServer::Flush(Connection& connection) {
    while (!connection.unsent.empty()) {
        // MSG_NOSIGNAL makes a vanished client an error here instead of a SIGPIPE that would end
        // the process.
        const ssize_t sent =
            send(connection.fd, connection.unsent.data(), connection.unsent.size(), MSG_NOSIGNAL);
        if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        connection.unsent.erase(connection.unsent.begin(), connection.unsent.begin() + sent);
    }
    return true;
}

}  // namespace drvhost
