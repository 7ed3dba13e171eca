#include "tools/drvhost/writes/broker_writes.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "tools/drvhost/writes/write_answer_json.h"
#include "tools/drvhost/writes/write_body.h"

namespace drvhost {
namespace {

constexpr char kWrite[] = "/write";

// The device a request topic names: PREFIX/<device>/write, one level.
std::optional<std::string> DeviceOf(const std::string& prefix, const std::string& topic) {
    const std::string head = prefix + "/";
    const std::size_t tail = sizeof kWrite - 1;
    if (topic.size() <= head.size() + tail || topic.compare(0, head.size(), head) != 0 ||
        topic.compare(topic.size() - tail, tail, kWrite) != 0) {
        return std::nullopt;
    }
    std::string device = topic.substr(head.size(), topic.size() - head.size() - tail);
    if (device.empty() || device.find('/') != std::string::npos) return std::nullopt;
    return device;
}

}  // namespace

BrokerWrites::BrokerWrites(bool enabled, std::string prefix, WritePort port, Post post,
                           WallMs wallMs)
    : enabled_(enabled),
      prefix_(std::move(prefix)),
      port_(std::move(port)),
      post_(std::move(post)),
      wallMs_(std::move(wallMs)) {}

std::string BrokerWrites::Filter() const {
    return enabled_ ? prefix_ + "/+" + kWrite : std::string();
}

std::string BrokerWrites::ResultTopic(const std::string& prefix, const std::string& device) {
    return prefix + "/" + device + kWrite + "/result";
}

void BrokerWrites::Take(const std::string& topic, const std::string& payload) {
    if (!enabled_) return;
    const std::optional<std::string> device = DeviceOf(prefix_, topic);
    if (!device) return;  // not a request topic: nobody to answer
    WriteBodyReading reading = ReadWriteBody(payload);
    WriteAsk ask = reading.ask ? std::move(*reading.ask) : WriteAsk{};
    if (!reading.ask) {
        ask.id = reading.id;
        ask.refusal = reading.reason;
    }
    ask.channel = "broker";
    ask.user = "broker";
    ask.device = *device;
    if (!ask.refusal.empty()) {
        // Without the writes there is nobody to audit it.
        if (!port_.submit) {
            Publish(*device, RefusedAnswer(ask.id, *device, ask.refusal, wallMs_()));
            return;
        }
        // Never noted as waiting: its id may be that of a request that waits.
        const WriteAnswer answer = port_.submit(ask);
        if (answer.outcome != "pending") Publish(*device, answer);
        return;
    }
    {
        // Noted before the request goes on: its outcome may be reached on
        // the line before submit returns.
        const std::lock_guard<std::mutex> hold(lock_);
        if (waiting_.size() >= kBrokerWaitingLimit && waiting_.count(ask.id) == 0) {
            const auto oldest = std::min_element(
                waiting_.begin(), waiting_.end(),
                [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
            waiting_.erase(oldest);
        }
        waiting_.emplace(ask.id, Waiting{*device, ++order_});
    }
    const WriteAnswer answer = port_.submit(ask);
    if (answer.outcome == "pending") return;  // its outcome comes by Settled
    {
        const std::lock_guard<std::mutex> hold(lock_);
        // Settled meanwhile: published once, by Settled.
        if (waiting_.erase(ask.id) == 0) return;
    }
    Publish(*device, answer);
}

void BrokerWrites::Settled(const WriteAnswer& answer) {
    std::string device;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        const auto found = waiting_.find(answer.id);
        if (found == waiting_.end()) return;  // not the broker's, or published
        device = found->second.device;
        waiting_.erase(found);
    }
    Publish(device, answer);
}

void BrokerWrites::Publish(const std::string& device, const WriteAnswer& answer) {
    post_(ResultTopic(prefix_, device), WriteAnswerJson(answer));
}

}  // namespace drvhost
