#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "tools/drvhost/web/http_exchange.h"

namespace drvhost {

// Turns at hashing a password: a few at once, a few more waiting briefly,
// and the time that failed checks took held to a budget refilled at a steady
// rate, so that wrong passwords from any number of addresses take no more
// than that share of a core.
class HashTurns {
public:
    struct Limits {
        int concurrent;
        int waiting;
        std::int64_t waitMs;
        std::int64_t failedMsPerSecond;
        std::int64_t failedBurstMs;
    };

    HashTurns(std::function<std::int64_t()> monotonicMs, const Limits& limits);

    // None when the caller may hash; else the 503 reply to send.
    std::optional<HttpReply> Take();
    // The turn back; a failed check's time is charged to the budget.
    void Give(std::int64_t spentMs, bool failed);

private:
    void Refill();  // under lock_

    const std::function<std::int64_t()> now_;
    const Limits limits_;

    std::mutex lock_;
    std::condition_variable freed_;
    int running_ = 0;
    int waiting_ = 0;
    double budgetMs_;  // below zero after a check overran it
    std::int64_t refilledAt_;
};

}  // namespace drvhost
