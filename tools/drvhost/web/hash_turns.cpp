/*
 * Limits password hashing by number and by time lost to failures. Take refuses while the budget is
 * spent, else waits for a free place; a caller it lets through must call Give once, which frees
 * the place and charges a failed check.
 */
#include "tools/drvhost/web/hash_turns.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>

namespace drvhost {
namespace {

HttpReply Busy(std::int64_t seconds) {
    HttpReply reply = ErrorReply(503, "too many logins being checked; retry later");
    reply.headers["Retry-After"] = std::to_string(std::max<std::int64_t>(1, seconds));
    return reply;
}

}  // namespace

HashTurns::HashTurns(std::function<std::int64_t()> monotonicMs, const Limits& limits)
    : now_(std::move(monotonicMs)),
      limits_(limits),
      budgetMs_(static_cast<double>(limits.failedBurstMs)),
      refilledAt_(now_()) {}

void HashTurns::Refill() {
    const std::int64_t now = now_();
    if (now > refilledAt_) {
        // The burst size caps the refill, so idle time saves up no more than that.
        budgetMs_ =
            std::min(static_cast<double>(limits_.failedBurstMs),
                     budgetMs_ + static_cast<double>(now - refilledAt_) *
                                     static_cast<double>(limits_.failedMsPerSecond) / 1000.0);
    }
    refilledAt_ = now;
}

std::optional<HttpReply> HashTurns::Take() {
    std::unique_lock<std::mutex> lock(lock_);
    const auto spent = [this]() -> std::optional<HttpReply> {
        Refill();
        if (budgetMs_ > 0) return std::nullopt;
        // When the budget is above zero again.
        const double ms = -budgetMs_ * 1000.0 /
                          static_cast<double>(std::max<std::int64_t>(1, limits_.failedMsPerSecond));
        // At -500 ms and 100 ms a second the budget needs 5 s; the extra millisecond takes it
        // above zero and rounds up to 6.
        return Busy(static_cast<std::int64_t>(std::ceil((ms + 1) / 1000.0)));
    };
    if (auto refused = spent()) return refused;
    if (running_ >= limits_.concurrent) {
        if (waiting_ >= limits_.waiting) return Busy(1);
        ++waiting_;
        const bool turn = freed_.wait_for(lock, std::chrono::milliseconds(limits_.waitMs),
                                          [this] { return running_ < limits_.concurrent; });
        --waiting_;
        if (!turn) return Busy(1);
        // Checks that failed during the wait may have spent the budget meanwhile.
        if (auto refused = spent()) {
            lock.unlock();
            freed_.notify_one();  // the turn this one leaves
            return refused;
        }
    }
    ++running_;
    return std::nullopt;
}

void HashTurns::Give(std::int64_t spentMs, bool failed) {
    {
        const std::lock_guard<std::mutex> lock(lock_);
        --running_;
        // Charged afterwards, as the cost is known only then; successful checks are free.
        if (failed) {
            Refill();
            budgetMs_ -= static_cast<double>(spentMs);
        }
    }
    freed_.notify_one();
}

}  // namespace drvhost
