#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tools/drvhost/web/basic_auth.h"
#include "tools/drvhost/web/hash_turns.h"
#include "tools/drvhost/web/http_exchange.h"

namespace drvhost {

// How hard the gate holds: failed logins per address and window, the
// addresses it remembers, the hash checks it lets run at once, and the share
// of a core that failed checks may take.
struct LoginLimits {
    int failuresPerWindow = 5;
    std::int64_t windowMs = 1000;
    std::size_t trackedAddresses = 4096;
    int concurrentChecks = 2;
    // Checks beyond those running wait this long for a turn, this many at
    // most; the rest get 503 at once. The server calls the gate on its few
    // threads (4): two hashing and one waiting leave one to serve.
    int waitingChecks = 1;
    std::int64_t waitMs = 500;
    // Failed checks' time, refilled at this rate up to the burst; when it
    // is spent, every check waits for it (503).
    std::int64_t failedMsPerSecond = 100;
    std::int64_t failedBurstMs = 1000;
};

// Basic authentication in front of every request: past a few failures in a
// window from one address, its requests get 429 without hashing; only a few
// hash checks run at once, and failed ones within a budget of time, so that
// wrong passwords cannot take more than a small share of a core.
class LoginGate {
public:
    // monotonic milliseconds; the default reads std::chrono::steady_clock.
    explicit LoginGate(BasicAuth auth, std::function<std::int64_t()> monotonicMs = {});
    LoginGate(BasicAuth auth, std::function<std::int64_t()> monotonicMs, const LoginLimits& limits);

    // Who a request that may go on comes from.
    struct Admitted {
        std::string user;
        Role role = Role::kViewer;
    };

    // None when the request may go on (its user and role in `admitted`
    // when given); else the 401, 429 or 503 reply to send. peer is the
    // socket's address (no port). Thread-safe; bounds concurrent hash
    // checks itself.
    std::optional<HttpReply> Refuse(const HttpRequest& request, const std::string& peer,
                                    Admitted* admitted = nullptr);

    // The users file read again (a reload): checks from now on go by `auth`,
    // those under way finish by the table they started with. Thread-safe.
    void SwapUsers(BasicAuth auth);

private:
    struct Failures {
        std::int64_t windowStart = 0;
        int failed = 0;    // checks that failed in the window
        int checking = 0;  // checks under way, counted as failures until they end
    };

    // The reply when the peer is over its limit; else, when the request is
    // to be checked, the check counted for it.
    std::optional<HttpReply> Admit(const std::string& key, bool checking);
    void Settle(const std::string& key, bool failed);
    void MakeRoom(std::int64_t now);

    std::shared_ptr<const BasicAuth> Users() const;

    mutable std::mutex authLock_;
    std::shared_ptr<const BasicAuth> auth_;  // under authLock_
    const std::function<std::int64_t()> now_;
    const LoginLimits limits_;

    std::mutex failuresLock_;
    std::map<std::string, Failures> failures_;

    HashTurns turns_;
};

}  // namespace drvhost
