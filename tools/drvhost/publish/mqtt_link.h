#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/drvhost/config/mqtt_settings.h"

struct mosquitto;
struct mosquitto_message;

namespace drvhost {

class OutboxQueue;
struct OutboxMessage;

// The largest packet drvhost takes from a broker, asked for as MQTT 5's
// Maximum Packet Size when it connects: room for the longest topic and a
// status payload, far below what would swell drvhost's memory. The broker
// drops what would be larger instead of sending it.
constexpr std::uint32_t kIncomingPacketLimit = 128 * 1024;

// Messages published on the link's own account, beside the outbox's (a
// write's result): kept in memory until connected, at most this many; past
// it the oldest goes.
constexpr std::size_t kPostedLimit = 1024;

// Messages taken on a topic filter besides the status topic (a write
// request): each handed to `take` on the link's thread after mosquitto_loop
// returns, so that no library lock is held while `take` runs. A retained
// one is dropped: it would come again with every connection.
struct MqttInbox {
    std::string filter;  // subscribed to at QoS 1 on each new connection
    std::function<void(const std::string& topic, const std::string& payload)> take;
};

// A line about the broker: what happened, the library's reason and that
// polling goes on: "lost broker mqtt://b:1883: The connection was lost.
// Polling goes on, messages wait in the outbox".
std::string BrokerFault(const std::string& what, const std::string& reason);

// The connection to the broker. One thread of its own does all of it:
// connects (with the presence topic's will), drives libmosquitto with
// mosquitto_loop, sends the outbox's oldest messages with a bounded number
// in flight and removes each one the broker acknowledges. libmosquitto calls
// back only from inside mosquitto_loop, on this same thread, so the client,
// the in-flight map and the outbox connection have one user and need no
// lock; the polling thread sees only the atomics below. The outbox is
// queried only when something may be new there: rows committed since the
// last query, room freed by an acknowledgement, a new connection, or the
// drain at stop. Subscribes only to the status topic it is given (the
// controller's "online" when it starts), on each new connection.
// The settings' brokers are tried in order, from the first again whenever a
// connection is lost; one that cannot be reached or refuses gives way to the
// next at once, and only after a whole round does the link wait by its
// backoff. Whatever was not acknowledged goes to the broker it connects to.
class MqttLink {
public:
    using Notify = std::function<void(const std::string&)>;

    // `presenceTopic` carries "online" (retained) while connected, and the
    // will "offline". `notify` receives one whole line at a time. `commits`
    // counts the outbox's commits that wrote messages (Outbox::Commits); it
    // must outlive the link. `statusTopic`, when not empty, is subscribed to.
    MqttLink(const MqttSettings& settings, std::string clientId, std::string presenceTopic,
             std::string droppedTopic, const std::string& outboxPath,
             const std::atomic<std::uint64_t>& commits, Notify notify,
             std::string statusTopic = {});
    // Gives the outbox up to two seconds to empty when connected, says
    // "offline" on the presence topic and disconnects.
    ~MqttLink();
    MqttLink(const MqttLink&) = delete;
    MqttLink& operator=(const MqttLink&) = delete;

    bool Connected() const { return connected_.load(); }
    std::int64_t Backlog() const { return backlog_.load(); }
    // The polling thread wrote `count` rows and dropped `dropped`: the
    // backlog shown at once, until the link counts the table again.
    void Added(std::int64_t count, std::int64_t dropped) { backlog_ += count - dropped; }
    // Whether the retained configs should go out again since the last call:
    // "online" came on the status topic, or the link connected to another
    // broker of the list than before, which holds none of them.
    bool TakeStatusOnline() { return statusOnline_.exchange(false); }
    // From now on, `inbox.filter` is subscribed to (at once when connected)
    // and its messages go to `inbox.take`. Thread-safe; set once.
    void Listen(MqttInbox inbox);
    // Publishes `payload` on `topic` at QoS 1, not retained, once connected;
    // not stored: a stop forgets what is still waiting. Thread-safe.
    void Post(std::string topic, std::string payload);

private:
    void Run(const std::string& outboxPath);
    void Attempt();
    void Lost(const std::string& why);
    void Send(OutboxQueue& queue);
    bool MayHaveNew() const;
    void Discard(OutboxQueue& queue, const OutboxMessage& message, const std::string& reason);
    void Tally(OutboxQueue& queue);
    void Bye();
    void SendPosted();
    void HandInbox();

    static void OnConnect(mosquitto* client, void* self, int rc);
    static void OnPublish(mosquitto* client, void* self, int mid);
    static void OnMessage(mosquitto* client, void* self, const mosquitto_message* message);
    static void OnLog(mosquitto* client, void* self, int level, const char* text);
    int Connect();
    std::string Why(int rc) const;
    const MqttBroker& Broker() const { return settings_.brokers[broker_]; }
    bool FaultSaid() const;

    MqttSettings settings_;
    std::string clientId_;
    std::string presenceTopic_;
    std::string droppedTopic_;
    std::string statusTopic_;
    Notify notify_;
    const std::atomic<std::uint64_t>& commits_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> connected_{false};
    std::atomic<std::int64_t> backlog_{0};
    std::atomic<bool> statusOnline_{false};

    // Used by the link's thread only.
    mosquitto* client_ = nullptr;
    bool socketOpen_ = false;
    double backoffSeconds_ = 0;
    std::chrono::steady_clock::time_point nextAttempt_{};
    std::size_t broker_ = 0;                    // the broker of the list tried or connected to
    std::optional<std::size_t> lastConnected_;  // the broker of the latest connection
    // Per broker: its fault, said once until it changes or a connection is made.
    std::vector<std::string> faults_;
    std::int64_t lastSent_ = 0;               // newest row sent on this connection
    std::map<int, std::int64_t> inFlight_;    // message id to outbox row
    std::vector<std::int64_t> acknowledged_;  // rows to remove
    std::int64_t droppedSent_ = -1;           // count last published
    bool announce_ = false;                   // presence "online" still to publish
    bool subscribe_ = false;                  // the status topic still to subscribe to
    bool lookAgain_ = true;                   // the outbox may hold rows not yet queried
    std::uint64_t commitsSeen_ = 0;           // the commit count at the last query
    // Per broker: MQTT 5 until it says it speaks only 3.1.1; then 3.1.1 for
    // the run, and messages over the limit are dropped as they arrive.
    std::vector<int> protocols_;
    bool olderProtocol_ = false;   // the broker refused 5: connect again at once with 3.1.1
    bool saidOversize_ = false;    // an over-size message was said
    bool subscribeInbox_ = false;  // the inbox's filter still to subscribe to on this connection
    bool saidRetained_ = false;    // a retained message on the inbox's filter was said
    bool inboxNew_ = false;        // under inboxLock_: inbox_ not yet taken
    std::string tlsReason_;        // OpenSSL's reason for the last TLS failure
    std::string inboxFilter_;      // as last taken from inbox_
    std::vector<std::pair<std::string, std::string>> incoming_;  // topic, payload; for take

    // Set by other threads, taken by the link's.
    std::mutex inboxLock_;
    MqttInbox inbox_;
    std::mutex postedLock_;
    std::deque<std::pair<std::string, std::string>> posted_;  // topic, payload
    std::size_t postedDropped_ = 0;                           // not yet said

    std::thread thread_;
};

}  // namespace drvhost
