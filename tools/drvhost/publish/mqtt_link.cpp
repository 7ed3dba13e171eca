#include "tools/drvhost/publish/mqtt_link.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "tools/drvhost/store/outbox.h"

namespace drvhost {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr double kFirstBackoffSeconds = 0.5;
constexpr double kBackoffLimitSeconds = 30;
constexpr int kLoopMs = 10;
constexpr auto kTallyEvery = std::chrono::milliseconds(200);
constexpr auto kDrainAtStop = std::chrono::seconds(2);
constexpr auto kByeWait = std::chrono::milliseconds(500);
const char kOnline[] = "online";
const char kOffline[] = "offline";

void InitialiseLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

std::string Reason(int rc) {
    if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
    return mosquitto_strerror(rc);
}

int Publish(mosquitto* client, int* mid, const std::string& topic, const std::string& payload,
            int qos, bool retain) {
    return mosquitto_publish(client, mid, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), qos, retain);
}

// The library refuses the message itself (its topic, QoS or size), not the
// connection: sending it again can never succeed.
bool RefusedForItsContent(int rc) {
    switch (rc) {
        case MOSQ_ERR_INVAL:
        case MOSQ_ERR_PAYLOAD_SIZE:
        case MOSQ_ERR_MALFORMED_UTF8:
        case MOSQ_ERR_QOS_NOT_SUPPORTED:
        case MOSQ_ERR_OVERSIZE_PACKET:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string BrokerFault(const std::string& what, const std::string& reason) {
    // The library's texts are sentences ("The connection was lost.") or
    // phrases ("Connection refused").
    if (!reason.empty() && reason.back() == '.') {
        return what + ": " + reason + " Polling goes on, messages wait in the outbox";
    }
    return what + ": " + reason + "; polling goes on, messages wait in the outbox";
}

MqttLink::MqttLink(const MqttSettings& settings, std::string clientId, std::string presenceTopic,
                   std::string droppedTopic, const std::string& outboxPath,
                   const std::atomic<std::uint64_t>& commits, Notify notify,
                   std::string statusTopic)
    : settings_(settings),
      clientId_(std::move(clientId)),
      presenceTopic_(std::move(presenceTopic)),
      droppedTopic_(std::move(droppedTopic)),
      statusTopic_(std::move(statusTopic)),
      notify_(std::move(notify)),
      commits_(commits),
      faults_(settings_.brokers.size()),
      protocols_(settings_.brokers.size(), MQTT_PROTOCOL_V5) {
    if (settings_.brokers.empty()) throw std::invalid_argument("MqttLink needs a broker");
    InitialiseLibrary();
    thread_ = std::thread([this, outboxPath] {
        try {
            Run(outboxPath);
        } catch (const std::exception& error) {
            // Polling goes on; the outbox keeps what this run could not send.
            notify_("publishing stopped: " + std::string(error.what()));
        }
    });
}

MqttLink::~MqttLink() {
    stop_ = true;
    thread_.join();
}

void MqttLink::Run(const std::string& outboxPath) {
    OutboxQueue queue(outboxPath);
    std::string outboxFault;
    auto nextTally = SteadyClock::now();
    const auto draining = [&] { return stop_.load() && connected_.load() && backlog_.load() > 0; };
    std::optional<SteadyClock::time_point> drainUntil;
    while (!stop_.load() || draining()) {
        if (stop_.load() && !drainUntil) drainUntil = SteadyClock::now() + kDrainAtStop;
        if (drainUntil && SteadyClock::now() >= *drainUntil) break;
        if (!socketOpen_) {
            if (SteadyClock::now() >= nextAttempt_) {
                Attempt();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(kLoopMs));
            }
        }
        if (socketOpen_) {
            const int rc = mosquitto_loop(client_, kLoopMs, 1);
            if (rc != MOSQ_ERR_SUCCESS) Lost(Why(rc));
        }
        HandInbox();
        try {
            Send(queue);
            if (SteadyClock::now() >= nextTally || stop_.load()) {
                Tally(queue);
                nextTally = SteadyClock::now() + kTallyEvery;
            }
            outboxFault.clear();
        } catch (const std::runtime_error& error) {
            lookAgain_ = true;
            // A database held by another writer: tried again next round.
            if (outboxFault != error.what()) notify_("outbox: " + std::string(error.what()));
            outboxFault = error.what();
        }
    }
    try {
        Tally(queue);  // the last drops too
    } catch (const std::runtime_error&) {
        // Counted again by the next run.
    }
    Bye();
}

void MqttLink::Attempt() {
    if (client_ != nullptr) mosquitto_destroy(client_);
    // A fresh client each time: nothing of an earlier session is resent by
    // libmosquitto; the outbox says what still has to go.
    client_ = mosquitto_new(clientId_.c_str(), true, this);
    if (client_ == nullptr) throw std::runtime_error("cannot create an MQTT client");
    mosquitto_connect_callback_set(client_, &MqttLink::OnConnect);
    mosquitto_publish_callback_set(client_, &MqttLink::OnPublish);
    mosquitto_message_callback_set(client_, &MqttLink::OnMessage);
    mosquitto_log_callback_set(client_, &MqttLink::OnLog);
    tlsReason_.clear();
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, protocols_[broker_]);
    // The in-flight bound is kept here, so libmosquitto holds nothing back.
    mosquitto_max_inflight_messages_set(client_, 0);
    mosquitto_will_set(client_, presenceTopic_.c_str(), sizeof kOffline - 1, kOffline,
                       settings_.qos, true);
    int rc = MOSQ_ERR_SUCCESS;
    if (!settings_.user.empty()) {
        rc = mosquitto_username_pw_set(client_, settings_.user.c_str(), settings_.password.c_str());
    }
    if (rc == MOSQ_ERR_SUCCESS && Broker().tls) {
        rc = mosquitto_tls_set(client_, settings_.caFile.c_str(), nullptr,
                               settings_.certFile.empty() ? nullptr : settings_.certFile.c_str(),
                               settings_.keyFile.empty() ? nullptr : settings_.keyFile.c_str(),
                               nullptr);
    }
    if (rc == MOSQ_ERR_SUCCESS) rc = Connect();
    if (rc == MOSQ_ERR_SUCCESS) {
        socketOpen_ = true;
        return;
    }
    Lost(Why(rc));
}

// With MQTT 5 the broker is told the largest packet drvhost takes; 3.1.1
// has no way to say it.
int MqttLink::Connect() {
    const MqttBroker& broker = Broker();
    if (protocols_[broker_] != MQTT_PROTOCOL_V5) {
        return mosquitto_connect(client_, broker.host.c_str(), broker.port,
                                 settings_.keepAliveSeconds);
    }
    mosquitto_property* properties = nullptr;
    int rc = mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE,
                                          kIncomingPacketLimit);
    if (rc == MOSQ_ERR_SUCCESS) {
        rc = mosquitto_connect_bind_v5(client_, broker.host.c_str(), broker.port,
                                       settings_.keepAliveSeconds, nullptr, properties);
    }
    mosquitto_property_free_all(&properties);
    return rc;
}

// The library's reason, with OpenSSL's for a TLS failure ("A TLS error
// occurred" alone says nothing of a wrong CA or an expired certificate).
std::string MqttLink::Why(int rc) const {
    std::string reason = Reason(rc);
    if (rc != MOSQ_ERR_TLS || tlsReason_.empty()) return reason;
    if (!reason.empty() && reason.back() == '.') reason.pop_back();
    return reason + ": " + tlsReason_;
}

void MqttLink::Lost(const std::string& why) {
    const bool was = connected_.exchange(false);
    socketOpen_ = false;
    inFlight_.clear();
    acknowledged_.clear();
    lastSent_ = 0;
    if (olderProtocol_) {
        // No fault: the broker named the protocol it speaks.
        olderProtocol_ = false;
        nextAttempt_ = SteadyClock::now();
        return;
    }
    const std::string fault =
        BrokerFault((was ? "lost broker " : "cannot reach broker ") + Broker().Url(), why);
    // A refusal was said by OnConnect already; a repeated fault is said once.
    std::string& said = faults_[broker_];
    if (said.empty() || (was && fault != said)) notify_(fault);
    if (said.empty() || was) said = fault;
    if (!was && broker_ + 1 < settings_.brokers.size()) {
        ++broker_;  // the next of the round, at once
        nextAttempt_ = SteadyClock::now();
        return;
    }
    // A whole round failed, or a connection was lost: from the first again.
    broker_ = 0;
    backoffSeconds_ = backoffSeconds_ == 0 ? kFirstBackoffSeconds
                                           : std::min(backoffSeconds_ * 2, kBackoffLimitSeconds);
    nextAttempt_ = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                            std::chrono::duration<double>(backoffSeconds_));
}

bool MqttLink::FaultSaid() const {
    return std::any_of(faults_.begin(), faults_.end(),
                       [](const std::string& fault) { return !fault.empty(); });
}

void MqttLink::OnConnect(mosquitto*, void* self, int rc) {
    auto& link = *static_cast<MqttLink*>(self);
    const bool v5 = link.protocols_[link.broker_] == MQTT_PROTOCOL_V5;
    if (rc != 0 && v5 && rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION) {
        link.protocols_[link.broker_] = MQTT_PROTOCOL_V311;
        link.olderProtocol_ = true;
        link.notify_("broker " + link.Broker().Url() +
                     " speaks MQTT 3.1.1, not 5: it cannot be asked to keep messages over " +
                     std::to_string(kIncomingPacketLimit / 1024) +
                     " KiB back, so drvhost drops them as they arrive");
        return;
    }
    if (rc != 0) {
        std::string reason = v5 ? mosquitto_reason_string(rc) : mosquitto_connack_string(rc);
        if (!reason.empty() && reason.back() == '.') reason.pop_back();
        const bool credentials =
            v5 ? rc == MQTT_RC_BAD_USERNAME_OR_PASSWORD || rc == MQTT_RC_NOT_AUTHORIZED
               : rc == 4 || rc == 5;  // bad user name or password, not authorised
        if (credentials && !link.settings_.credentialsFile.empty()) {
            reason += " (the user name and password of " + link.settings_.credentialsFile + ")";
        }
        const std::string fault =
            BrokerFault("broker " + link.Broker().Url() + " refused the connection", reason);
        std::string& said = link.faults_[link.broker_];
        if (fault != said) link.notify_(fault);
        said = fault;
        return;
    }
    link.connected_ = true;
    link.tlsReason_.clear();
    link.backoffSeconds_ = 0;
    link.lastSent_ = 0;
    link.inFlight_.clear();
    link.lookAgain_ = true;
    // Says which broker of the list took over once something went wrong.
    if (link.FaultSaid()) link.notify_("connected to broker " + link.Broker().Url());
    if (link.lastConnected_ && *link.lastConnected_ != link.broker_) link.statusOnline_ = true;
    link.lastConnected_ = link.broker_;
    for (std::string& fault : link.faults_) fault.clear();
    link.droppedSent_ = -1;
    // Published after mosquitto_loop returns: libmosquitto holds its own
    // locks while it calls back.
    link.announce_ = true;
    link.subscribe_ = !link.statusTopic_.empty();
    link.subscribeInbox_ = true;
}

void MqttLink::OnPublish(mosquitto*, void* self, int mid) {
    auto& link = *static_cast<MqttLink*>(self);
    const auto sent = link.inFlight_.find(mid);
    if (sent == link.inFlight_.end()) return;  // presence or the dropped count
    link.acknowledged_.push_back(sent->second);
    link.inFlight_.erase(sent);
}

void MqttLink::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto& link = *static_cast<MqttLink*>(self);
    // Only a 3.1.1 broker, or one that ignores the limit, sends more: the
    // library has read it already, drvhost keeps none of it.
    if (message->payloadlen < 0 ||
        static_cast<std::uint32_t>(message->payloadlen) > kIncomingPacketLimit) {
        if (!link.saidOversize_) {
            link.notify_("broker " + link.Broker().Url() + " sent a message of " +
                         std::to_string(message->payloadlen) + " bytes, more than the " +
                         std::to_string(kIncomingPacketLimit / 1024) +
                         " KiB drvhost takes: dropped");
        }
        link.saidOversize_ = true;
        return;
    }
    if (message->topic == nullptr) return;
    if (link.statusTopic_ != message->topic) {
        bool matches = false;
        if (!link.inboxFilter_.empty() &&
            mosquitto_topic_matches_sub(link.inboxFilter_.c_str(), message->topic, &matches) ==
                MOSQ_ERR_SUCCESS &&
            matches) {
            // A retained request would be taken again at every connection.
            if (message->retain) {
                if (!link.saidRetained_) {
                    link.notify_("broker: a retained message on " + std::string(message->topic) +
                                 " is not taken; requests are sent without retain");
                }
                link.saidRetained_ = true;
                return;
            }
            const char* bytes = static_cast<const char*>(message->payload);
            link.incoming_.emplace_back(
                message->topic,
                bytes == nullptr
                    ? std::string()
                    : std::string(bytes, static_cast<std::size_t>(message->payloadlen)));
        }
        return;
    }
    // The polling thread takes it and stages the configs again.
    if (message->payload != nullptr && message->payloadlen == sizeof kOnline - 1 &&
        std::memcmp(message->payload, kOnline, sizeof kOnline - 1) == 0) {
        link.statusOnline_ = true;
    }
}

// libmosquitto reports what OpenSSL said of a failed handshake only to its
// log, one "OpenSSL Error[N]: error:0A000086:SSL routines::certificate
// verify failed" line per error; the first is the cause. Listened to from
// each attempt until the connection is made.
void MqttLink::OnLog(mosquitto*, void* self, int level, const char* text) {
    static const char kOpenSsl[] = "OpenSSL Error[";
    if (level != MOSQ_LOG_ERR || text == nullptr ||
        std::strncmp(text, kOpenSsl, sizeof kOpenSsl - 1) != 0) {
        return;
    }
    auto& link = *static_cast<MqttLink*>(self);
    if (!link.tlsReason_.empty()) return;
    const std::string line = text;
    const std::size_t colon = line.rfind(':');
    link.tlsReason_ =
        colon == std::string::npos || colon + 1 == line.size() ? line : line.substr(colon + 1);
}

void MqttLink::Send(OutboxQueue& queue) {
    if (!acknowledged_.empty()) {
        queue.Remove(acknowledged_);
        backlog_ = std::max<std::int64_t>(
            0, backlog_.load() - static_cast<std::int64_t>(acknowledged_.size()));
        acknowledged_.clear();
        lookAgain_ = true;  // room was freed
    }
    {
        const std::lock_guard<std::mutex> hold(inboxLock_);
        if (inboxNew_) {
            inboxFilter_ = inbox_.filter;
            subscribeInbox_ = true;
            inboxNew_ = false;
        }
    }
    if (!connected_.load()) return;
    if (announce_) {
        // Connected: the handshake's reasons are no longer needed, and
        // libmosquitto would format a line for the log for every packet.
        mosquitto_log_callback_set(client_, nullptr);
        Publish(client_, nullptr, presenceTopic_, kOnline, settings_.qos, true);
        announce_ = false;
    }
    if (subscribe_) {
        const int rc = mosquitto_subscribe(client_, nullptr, statusTopic_.c_str(), settings_.qos);
        if (rc != MOSQ_ERR_SUCCESS) {
            Lost(Reason(rc));
            return;
        }
        subscribe_ = false;
    }
    if (subscribeInbox_ && !inboxFilter_.empty()) {
        const int rc = mosquitto_subscribe(client_, nullptr, inboxFilter_.c_str(), 1);
        if (rc != MOSQ_ERR_SUCCESS) {
            Lost(Reason(rc));
            return;
        }
    }
    subscribeInbox_ = false;
    SendPosted();
    if (!connected_.load()) return;
    const auto room = static_cast<std::size_t>(settings_.inFlight) - inFlight_.size();
    if (room == 0 || !MayHaveNew()) return;
    // Read before the query: a commit during it is looked for next round.
    const std::uint64_t commits = commits_.load();
    // Oldest first; a row is sent again only on a new connection, from the
    // oldest one not acknowledged, so nothing overtakes the backlog.
    const std::vector<OutboxMessage> messages = queue.After(lastSent_, room);
    commitsSeen_ = commits;
    lookAgain_ = false;
    for (const OutboxMessage& message : messages) {
        // A topic is a C string for the library: one holding a NUL would
        // go to a shorter topic than the one stored.
        if (message.topic.find('\0') != std::string::npos) {
            Discard(queue, message, "its topic holds a NUL byte");
            continue;
        }
        int mid = 0;
        const int rc =
            Publish(client_, &mid, message.topic, message.payload, message.qos, message.retain);
        if (RefusedForItsContent(rc)) {
            Discard(queue, message, Reason(rc));
            continue;
        }
        if (rc != MOSQ_ERR_SUCCESS) {
            Lost(Reason(rc));
            return;
        }
        inFlight_[mid] = message.id;
        lastSent_ = message.id;
    }
}

void MqttLink::Listen(MqttInbox inbox) {
    const std::lock_guard<std::mutex> hold(inboxLock_);
    inbox_ = std::move(inbox);
    inboxNew_ = true;
}

void MqttLink::Post(std::string topic, std::string payload) {
    const std::lock_guard<std::mutex> hold(postedLock_);
    if (posted_.size() >= kPostedLimit) {
        posted_.pop_front();
        ++postedDropped_;
    }
    posted_.emplace_back(std::move(topic), std::move(payload));
}

void MqttLink::SendPosted() {
    std::size_t dropped = 0;
    {
        const std::lock_guard<std::mutex> hold(postedLock_);
        std::swap(dropped, postedDropped_);
    }
    if (dropped > 0) {
        notify_("broker: " + std::to_string(dropped) + " write results dropped unsent, more than " +
                std::to_string(kPostedLimit) + " waited for the broker");
    }
    while (true) {
        std::pair<std::string, std::string> message;
        {
            const std::lock_guard<std::mutex> hold(postedLock_);
            if (posted_.empty()) return;
            message = std::move(posted_.front());
            posted_.pop_front();
        }
        const int rc = Publish(client_, nullptr, message.first, message.second, 1, false);
        if (RefusedForItsContent(rc)) {
            notify_("broker: dropped a message to " + message.first + ": " + Reason(rc));
            continue;
        }
        if (rc != MOSQ_ERR_SUCCESS) {
            {
                const std::lock_guard<std::mutex> hold(postedLock_);
                posted_.push_front(std::move(message));
            }
            Lost(Reason(rc));
            return;
        }
    }
}

// Called without a lock: `take` goes on to the writes. A request that fails
// there ends only itself, not the link.
void MqttLink::HandInbox() {
    if (incoming_.empty()) return;
    std::function<void(const std::string&, const std::string&)> take;
    {
        const std::lock_guard<std::mutex> hold(inboxLock_);
        take = inbox_.take;
    }
    std::vector<std::pair<std::string, std::string>> messages;
    messages.swap(incoming_);
    if (!take) return;
    for (const auto& [topic, payload] : messages) {
        try {
            take(topic, payload);
        } catch (const std::exception& error) {
            notify_("a message on " + topic + " was not taken: " + error.what());
        }
    }
}

bool MqttLink::MayHaveNew() const {
    return lookAgain_ || stop_.load() || commits_.load() != commitsSeen_;
}

void MqttLink::Discard(OutboxQueue& queue, const OutboxMessage& message,
                       const std::string& reason) {
    // Removed and counted, so that the messages after it go on.
    queue.Discard(message.id);
    lastSent_ = message.id;
    backlog_ = std::max<std::int64_t>(0, backlog_.load() - 1);
    std::string why = reason;
    if (!why.empty() && why.back() == '.') why.pop_back();
    notify_("outbox: dropped message " + std::to_string(message.id) +
            ", which cannot be sent: " + why);
}

void MqttLink::Tally(OutboxQueue& queue) {
    backlog_ = queue.Count();
    const std::int64_t dropped = queue.DroppedTotal();
    if (!connected_.load() || dropped == droppedSent_) return;
    // Retained, so a newcomer learns what this outbox ever had to drop.
    if (Publish(client_, nullptr, droppedTopic_, std::to_string(dropped), settings_.qos, true) ==
        MOSQ_ERR_SUCCESS) {
        droppedSent_ = dropped;
    }
}

void MqttLink::Bye() {
    if (client_ == nullptr) return;
    if (connected_.load()) {
        // A stop is no death: the presence says so itself, not by the will.
        int mid = 0;
        inFlight_.clear();
        Publish(client_, &mid, presenceTopic_, kOffline, settings_.qos, true);
        inFlight_[mid] = 0;
        const auto until = SteadyClock::now() + kByeWait;
        while (!inFlight_.empty() && SteadyClock::now() < until &&
               mosquitto_loop(client_, kLoopMs, 1) == MOSQ_ERR_SUCCESS) {
        }
        mosquitto_disconnect(client_);
        mosquitto_loop(client_, kLoopMs, 1);
    }
    connected_ = false;
    mosquitto_destroy(client_);
    client_ = nullptr;
}

}  // namespace drvhost
