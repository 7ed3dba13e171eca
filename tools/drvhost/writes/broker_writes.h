#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "tools/drvhost/writes/write_ask.h"

namespace drvhost {

// Requests in-flight from the broker whose outcome is still to be published;
// past it the oldest is forgotten (its outcome stays in the audit and the API).
constexpr std::size_t kBrokerWaitingLimit = 4096;

// The broker's write channel: a request on PREFIX/<device>/write goes to the
// writes, and its answer to PREFIX/<device>/write/result (QoS 1, not
// retained): the immediate one when it is already final (refused, expired,
// selected, or the stored answer of an id seen before), else the outcome the
// line reaches. Off unless the site allows writes from the broker.
class BrokerWrites {
public:
    // Publishes a result; the link queues it and sends it once connected.
    using Post = std::function<void(const std::string& topic, const std::string& payload)>;
    using WallMs = std::function<std::int64_t()>;

    BrokerWrites(bool enabled, std::string prefix, WritePort port, Post post, WallMs wallMs);

    // The filter to subscribe to at QoS 1: PREFIX/+/write; empty when off.
    std::string Filter() const;
    // One message on the filter, from the link's thread (after its loop, no
    // library lock held). Calls the writes without a lock of its own.
    void Take(const std::string& topic, const std::string& payload);
    // A request's final outcome, from the thread that reached it
    // (a WriteSettled); published when the request came from the broker.
    void Settled(const WriteAnswer& answer);

    static std::string ResultTopic(const std::string& prefix, const std::string& device);

private:
    struct Waiting {
        std::string device;  // as the request's topic named it
        std::uint64_t order = 0;
    };

    void Publish(const std::string& device, const WriteAnswer& answer);

    const bool enabled_;
    const std::string prefix_;
    const WritePort port_;
    const Post post_;
    const WallMs wallMs_;

    std::mutex lock_;                         // waiting_ and order_; never held over a call out
    std::map<std::string, Waiting> waiting_;  // by request id
    std::uint64_t order_ = 0;
};

}  // namespace drvhost
