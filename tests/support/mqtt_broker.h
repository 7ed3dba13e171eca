#pragma once

#include <mosquitto.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

#include "tests/support/child_process.h"
#include "tests/support/e2e_support.h"

namespace mqtt_test {

// A Mosquitto broker for one test, on a free loopback port, with a
// configuration the test writes; it keeps its sessions in the test's
// directory, so that a subscriber's queue outlives a restart.
class Broker {
public:
    // `extra` is appended to the listener's configuration (TLS, passwords).
    // `port` 0: a free one.
    explicit Broker(const e2e::TempDir& dir, const std::string& extra = "", int port = 0);
    ~Broker();

    void Start();
    void Stop();
    int Port() const { return port_; }
    std::string Url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }

private:
    const e2e::TempDir& dir_;
    int port_;
    std::string config_;
    std::unique_ptr<e2e::ChildProcess> process_;
};

struct Message {
    std::string topic;
    std::string payload;
    bool retain = false;
};

// A client that subscribes to `filter` at QoS 1 with a session the broker
// keeps, and collects what arrives.
class Subscriber {
public:
    struct Tls {
        std::string caFile;
    };
    Subscriber(int port, const std::string& filter, const std::string& user = "",
               const std::string& password = "", const Tls* tls = nullptr);
    ~Subscriber();

    std::vector<Message> Received();
    std::vector<std::string> Payloads(const std::string& topic);

private:
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void OnConnect(mosquitto* client, void* self, int rc);
    static void OnSubscribe(mosquitto*, void* self, int, int, const int*);

    std::string filter_;
    mosquitto* client_ = nullptr;
    std::mutex mutex_;
    std::vector<Message> received_;
    bool subscribed_ = false;
    std::condition_variable subscribedChanged_;
};

int FreePort();

// A payload as JSON; null, which no published document or alarm equals,
// when it is not JSON.
Json::Value ParseJson(const std::string& text);

}  // namespace mqtt_test
