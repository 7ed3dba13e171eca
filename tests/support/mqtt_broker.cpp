/*
 * Gives tests a real mosquitto broker on the loopback and a client that records what arrives.
 * Broker writes its configuration once, then starts and stops the process on the same port and
 * persistence folder. Subscriber runs libmosquitto's loop on a separate thread: the connect
 * callback subscribes, the subscribe callback releases the waiting constructor, and the message
 * callback fills a list that tests copy out under the same mutex. The broker must be up before a
 * Subscriber is made, as its constructor connects at once.
 */
#include "tests/support/mqtt_broker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <stdexcept>

#include <json/reader.h>

namespace mqtt_test {
namespace {

// A bare TCP connect, closed without sending an MQTT packet; Start polls it until the listener is
// up.
bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

}  // namespace

int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        throw std::runtime_error("no free port");
    }
    close(fd);
    return ntohs(address.sin_port);
}

// With `port` 0 a free one is picked. A non-empty `extra` replaces the allow_anonymous line, so it
// has to settle who may connect; it follows the listener line at the end of the file.
Broker::Broker(const e2e::TempDir& dir, const std::string& extra, int port)
    : dir_(dir), port_(port != 0 ? port : FreePort()), config_(dir / "mosquitto.conf") {
    e2e::WriteText(config_,
                   "user root\n"
                   "persistence true\n"
                   "persistence_location " +
                       dir / "" +
                       "\n"
                       "log_dest file " +
                       dir / "broker.log" +
                       "\n"
                       "listener " +
                       std::to_string(port_) + " 127.0.0.1\n" +
                       (extra.empty() ? "allow_anonymous true\n" : extra));
    Start();
}

Broker::~Broker() {
    Stop();
}

void Broker::Start() {
    process_ = std::make_unique<e2e::ChildProcess>(
        std::vector<std::string>{"/usr/sbin/mosquitto", "-c", config_}, dir_ / "broker.out",
        dir_ / "broker.err");
    if (!e2e::WaitUntil([&] { return Accepts(port_); }, std::chrono::seconds(10))) {
        throw std::runtime_error("the broker did not start: " + e2e::ReadText(dir_ / "broker.log"));
    }
}

void Broker::Stop() {
    if (!process_) return;
    // SIGTERM lets mosquitto save its persistent state, and the wait keeps a following Start from
    // running beside the old process. After the reset a second Stop, such as the destructor's,
    // does nothing.
    process_->Signal(SIGTERM);
    process_->Wait(std::chrono::seconds(10));
    process_.reset();
}

Subscriber::Subscriber(int port, const std::string& filter, const std::string& user,
                       const std::string& password, const Tls* tls)
    : filter_(filter) {
    mosquitto_lib_init();
    // An id of its own: a second subscriber takes neither the first's
    // connection nor its session's subscriptions.
    static std::atomic<int> made{0};
    const std::string id = "test-subscriber-" + std::to_string(++made);
    // Clean session is false, so the broker keeps this id's subscriptions and queued messages
    // across a dropped connection. `this` comes back to the static callbacks as `self`.
    client_ = mosquitto_new(id.c_str(), false, this);
    mosquitto_message_callback_set(client_, &Subscriber::OnMessage);
    mosquitto_connect_callback_set(client_, &Subscriber::OnConnect);
    mosquitto_subscribe_callback_set(client_, &Subscriber::OnSubscribe);
    // Retries at a steady one second, so a broker restart is noticed without a growing delay.
    mosquitto_reconnect_delay_set(client_, 1, 1, false);
    if (!user.empty()) mosquitto_username_pw_set(client_, user.c_str(), password.c_str());
    if (tls != nullptr)
        mosquitto_tls_set(client_, tls->caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    // Over TLS the host name is checked against the server's certificate, which therefore has to
    // name localhost.
    const char* host = tls != nullptr ? "localhost" : "127.0.0.1";
    if (mosquitto_connect(client_, host, port, 10) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(client_) != MOSQ_ERR_SUCCESS) {
        throw std::runtime_error("the subscriber cannot connect");
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // Connecting alone is not enough: a message published before the subscription stands would be
    // missed unless retained. The predicate also covers an acknowledgement that came before this
    // wait.
    if (!subscribedChanged_.wait_for(lock, std::chrono::seconds(10), [&] { return subscribed_; })) {
        throw std::runtime_error("the subscriber did not subscribe");
    }
}

Subscriber::~Subscriber() {
    // The disconnect lets the loop thread end, the unforced stop joins it, and only then may the
    // client be freed.
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
}

void Subscriber::OnConnect(mosquitto* client, void* self, int rc) {
    auto& subscriber = *static_cast<Subscriber*>(self);
    if (rc != 0) return;
    // Runs on each successful connect, so a reconnect subscribes again and retained messages may
    // be recorded twice. A refused connect never gets here, and the constructor times out.
    mosquitto_subscribe(client, nullptr, subscriber.filter_.c_str(), 1);
}

void Subscriber::OnSubscribe(mosquitto*, void* self, int, int, const int*) {
    auto& subscriber = *static_cast<Subscriber*>(self);
    const std::lock_guard<std::mutex> lock(subscriber.mutex_);
    subscriber.subscribed_ = true;
    subscriber.subscribedChanged_.notify_all();
}

void Subscriber::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto& subscriber = *static_cast<Subscriber*>(self);
    const std::lock_guard<std::mutex> lock(subscriber.mutex_);
    // Copied because libmosquitto frees the message after the callback. The payload goes by its
    // length, as it has no guaranteed terminator and may hold zero bytes.
    subscriber.received_.push_back({message->topic,
                                    std::string(static_cast<const char*>(message->payload),
                                                static_cast<std::size_t>(message->payloadlen)),
                                    message->retain});
}

std::vector<Message> Subscriber::Received() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::vector<std::string> Subscriber::Payloads(const std::string& topic) {
    std::vector<std::string> payloads;
    // Received hands over a copy, so the lock is not held during this walk. Topics must match
    // exactly; wildcards are not expanded.
    for (const Message& message : Received()) {
        if (message.topic == topic) payloads.push_back(message.payload);
    }
    return payloads;
}

Json::Value ParseJson(const std::string& text) {
    Json::Value value;
    Json::Reader reader;
    // Text that does not parse gives a null value, the same as the text "null".
    if (!reader.parse(text, value, false)) return Json::Value::nullSingleton();
    return value;
}

}  // namespace mqtt_test
