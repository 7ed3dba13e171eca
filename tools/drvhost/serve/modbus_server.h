#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/drvhost/config/modbus_server_settings.h"
#include "tools/drvhost/line/clock.h"
#include "tools/drvhost/poll/register_image.h"

namespace drvhost {

// The Modbus TCP server in front of the lines: one thread with poll() over
// the listening socket and at most kMostConnections clients, answering each
// whole request at once from the registers its unit's device last read
// (AnswerRequest). It never waits on a line, a lock held by a line or one
// slow client: sockets are non-blocking, a connection keeps what it has of
// a request until the rest comes, and one silent for the idle timeout is
// closed.
class ModbusServer {
public:
    static constexpr int kMostConnections = 32;

    // Binds the socket (throws tools::UsageError naming the address and port
    // when it cannot); serves once Start() is called. The boards and the clock
    // must outlive the server.
    ModbusServer(const ModbusServerSettings& settings, std::map<int, const RegisterBoard*> units,
                 Clock& clock);
    ~ModbusServer();
    ModbusServer(const ModbusServer&) = delete;
    ModbusServer& operator=(const ModbusServer&) = delete;

    // Where it listens, with the port it got: "127.0.0.1:1502".
    const std::string& Address() const { return address_; }

    // Serves on a thread of its own until destroyed.
    void Start();

    // One pass: waits up to `waitMs` for the sockets, takes new clients,
    // answers what came, closes idle connections. Start()'s thread loops on
    // it; a test without the thread calls it itself.
    void Turn(int waitMs);
    std::size_t Connections() const { return connections_.size(); }

private:
    struct Connection;

    void Accept();
    // False when the connection is to go: closed by the peer, a frame that
    // is not Modbus, or a reader that takes no replies.
    bool Read(Connection& connection);
    bool Flush(Connection& connection);
    int WaitMs(int waitMs);

    std::map<int, const RegisterBoard*> units_;
    Clock& clock_;
    Clock::TimePoint::duration idle_;
    int listen_ = -1;
    int wake_[2] = {-1, -1};  // a pipe that ends the thread's wait
    std::string address_;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace drvhost
