#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/drvhost/config/modbus_server_settings.h"
#include "tools/drvhost/line/clock.h"
#include "tools/drvhost/poll/register_image.h"
#include "tools/drvhost/writes/write_ask.h"

namespace drvhost {

// The Modbus TCP server in front of the lines: one thread with poll() over
// the listening socket and at most kMostConnections clients, answering each
// whole request at once from the registers its unit's device last read
// (AnswerRequest). It never waits on a line, a lock held by a line or one
// slow client: sockets are non-blocking, a connection keeps what it has of
// a request until the rest comes, and one silent for the idle timeout is
// closed. Writes (functions 6 and 16), when the settings allow them, go to
// the writes' port; a connection whose write is pending gets no reply and is
// not read from until the outcome comes, while the others are answered.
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

    // Before Start(): where writes go, and the device each unit id names
    // there. Without it every write is refused with exception 1.
    void ServeWrites(WritePort port, std::map<int, std::string> devices);
    // A request's final outcome (a WriteSettled), from any thread: the held
    // reply of the connection that asked goes out on the server's thread.
    void Settled(const WriteAnswer& answer);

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
    // Answers the connection's whole requests in turn until one is held;
    // false when one is not Modbus.
    bool Answer(Connection& connection);
    // The reply to a write, or none while the request is pending.
    std::vector<unsigned char> Write(Connection& connection,
                                     const std::vector<unsigned char>& frame);
    // Sends the held replies whose outcomes have come.
    void Release();
    int WaitMs(int waitMs);

    std::map<int, const RegisterBoard*> units_;
    bool writes_ = false;
    std::vector<std::string> writers_;
    std::optional<WritePort> port_;
    std::map<int, std::string> devices_;
    std::uint64_t asked_ = 0;  // write requests so far: each id is unique
    Clock& clock_;
    Clock::TimePoint::duration idle_;
    int listen_ = -1;
    int wake_[2] = {-1, -1};  // a pipe that ends the thread's wait
    std::string address_;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::atomic<bool> stop_{false};
    std::mutex settledLock_;  // settled_
    std::vector<WriteAnswer> settled_;
    std::thread thread_;
};

}  // namespace drvhost
