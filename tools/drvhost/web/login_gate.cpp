/*
 * Decides whether a request may go on, by counting failures per address and rationing password
 * checks. A request with credentials is first admitted under its address key, then takes a hash
 * turn, is verified, and finally gives back the turn and settles the count. Each admitted check
 * must be settled once on every way out, or its address would stay charged for it. Neither of the
 * gate's mutexes is held while a check waits or hashes, so other addresses are not held up by
 * them.
 */
#include "tools/drvhost/web/login_gate.h"

#include <chrono>
#include <utility>

#include <boost/asio/ip/address.hpp>

#include "tools/drvhost/web/peer_address.h"

namespace drvhost {
namespace {

std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

HttpReply Unauthorized() {
    HttpReply reply = ErrorReply(401, "authentication required");
    reply.headers["WWW-Authenticate"] = "Basic realm=\"drvhost\", charset=\"UTF-8\"";
    return reply;
}

HttpReply RetryLater(int status, const std::string& reason, std::int64_t seconds) {
    HttpReply reply = ErrorReply(status, reason);
    reply.headers["Retry-After"] = std::to_string(seconds);
    return reply;
}

// The key a peer's failures are counted under: as the connection cap counts
// it, an IPv6 client by its /64.
std::string PeerKey(const std::string& peer) {
    boost::system::error_code error;
    const boost::asio::ip::address address = boost::asio::ip::make_address(peer, error);
    return error ? peer : AddressKey(address);
}

}  // namespace

LoginGate::LoginGate(BasicAuth auth, std::function<std::int64_t()> monotonicMs)
    : LoginGate(std::move(auth), std::move(monotonicMs), LoginLimits{}) {}

// The hash turns are built from the now_ member, which works because now_ is declared before
// turns_ in the class.
LoginGate::LoginGate(BasicAuth auth, std::function<std::int64_t()> monotonicMs,
                     const LoginLimits& limits)
    : auth_(std::make_shared<const BasicAuth>(std::move(auth))),
      now_(monotonicMs ? std::move(monotonicMs) : SteadyMs),
      limits_(limits),
      turns_(now_, HashTurns::Limits{limits.concurrentChecks, limits.waitingChecks, limits.waitMs,
                                     limits.failedMsPerSecond, limits.failedBurstMs}) {}

std::optional<HttpReply> LoginGate::Refuse(const HttpRequest& request, const std::string& peer,
                                           Admitted* admitted) {
    const auto header = request.headers.find("authorization");
    const auto credentials = BasicAuth::Parse(
        header == request.headers.end() ? std::nullopt : std::optional(header->second));
    const std::string key = PeerKey(peer);
    // Asked before the credentials are looked at, so an address over its limit gets 429 even for a
    // request that carries none.
    if (auto refused = Admit(key, credentials.has_value())) return refused;
    if (!credentials) return Unauthorized();
    if (auto busy = turns_.Take()) {
        // No password was checked, so the count is given back without adding a failure.
        Settle(key, false);
        return busy;
    }
    // This reference keeps the table alive through a reload, and the role below is read from the
    // same table that verified the password.
    const std::shared_ptr<const BasicAuth> auth = Users();
    const std::int64_t start = now_();
    bool allowed = false;
    try {
        allowed = auth->Verify(*credentials);
    } catch (...) {
        // Out of memory: the turn and the count are given back all the same.
        turns_.Give(now_() - start, true);
        Settle(key, true);
        throw;
    }
    turns_.Give(now_() - start, !allowed);
    Settle(key, !allowed);
    if (!allowed) return Unauthorized();
    if (admitted != nullptr)
        *admitted = Admitted{credentials->user, auth->RoleOf(credentials->user)};
    return std::nullopt;
}

void LoginGate::SwapUsers(BasicAuth auth) {
    auto swapped = std::make_shared<const BasicAuth>(std::move(auth));
    // The lock is declared after `swapped`, so it is released first, and the old table, if this
    // was its last holder, is destroyed outside it.
    const std::lock_guard<std::mutex> lock(authLock_);
    auth_.swap(swapped);
}

std::shared_ptr<const BasicAuth> LoginGate::Users() const {
    const std::lock_guard<std::mutex> lock(authLock_);
    return auth_;
}

std::optional<HttpReply> LoginGate::Admit(const std::string& key, bool checking) {
    const std::lock_guard<std::mutex> lock(failuresLock_);
    const std::int64_t now = now_();
    auto found = failures_.find(key);
    if (found != failures_.end()) {
        Failures& entry = found->second;
        if (now - entry.windowStart >= limits_.windowMs) {
            entry.windowStart = now;
            entry.failed = 0;
        }
        // Checks under way count as failures, so parallel guesses cannot pass the limit: with a
        // limit of 5, three failed and two still running refuse the next.
        if (entry.failed + entry.checking >= limits_.failuresPerWindow) {
            const std::int64_t left = entry.windowStart + limits_.windowMs - now;
            // Rounds up to whole seconds: 1 ms left gives 1, and 1500 ms gives 2.
            return RetryLater(429, "too many failed logins from this address; retry later",
                              std::max<std::int64_t>(1, (left + 999) / 1000));
        }
    }
    if (!checking) return std::nullopt;
    if (found == failures_.end()) {
        MakeRoom(now);
        found = failures_.emplace(key, Failures{now, 0, 0}).first;
    }
    ++found->second.checking;
    return std::nullopt;
}

void LoginGate::Settle(const std::string& key, bool failed) {
    const std::lock_guard<std::mutex> lock(failuresLock_);
    const auto found = failures_.find(key);
    // Pushed out meanwhile by addresses that failed later.
    if (found == failures_.end()) return;
    Failures& entry = found->second;
    // May already be zero if the entry was pushed out during this check and then made again by a
    // later request.
    if (entry.checking > 0) --entry.checking;
    if (failed) {
        const std::int64_t now = now_();
        // The window can end while the hash runs; the failure then opens a new window as its
        // first.
        if (now - entry.windowStart >= limits_.windowMs) {
            entry.windowStart = now;
            entry.failed = 0;
        }
        ++entry.failed;
    }
    // An address with nothing counted takes up no place in the table.
    if (entry.failed == 0 && entry.checking == 0) failures_.erase(found);
}

// Call with failuresLock_ held, before adding an entry. Ended windows go first, unless a check is
// still running; if that is not enough, the entries with the oldest window start go, running
// checks or not.
void LoginGate::MakeRoom(std::int64_t now) {
    if (failures_.size() < limits_.trackedAddresses) return;
    for (auto at = failures_.begin(); at != failures_.end();) {
        const bool over = now - at->second.windowStart >= limits_.windowMs;
        at = over && at->second.checking == 0 ? failures_.erase(at) : std::next(at);
    }
    while (!failures_.empty() && failures_.size() >= limits_.trackedAddresses) {
        auto oldest = failures_.begin();
        for (auto at = failures_.begin(); at != failures_.end(); ++at) {
            if (at->second.windowStart < oldest->second.windowStart) oldest = at;
        }
        failures_.erase(oldest);
    }
}

}  // namespace drvhost
