// The login gate: failed logins from one address past the limit answered
// 429 without hashing, others unaffected, the window read on a clock the test
// sets, no more hash checks at once than the bound, and failed checks held to
// their budget of time from any number of addresses.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "tests/drvhost/web/basic_credentials.h"
#include "tools/drvhost/web/login_gate.h"

namespace drvhost {
namespace {

using namespace std::string_literals;

// The hash seam: counts checks, and when held, keeps each check inside until
// let go, noting how many were inside at once.
class HashSeam {
public:
    PasswordHasher Hasher() {
        return [this](const std::string& password, const std::string& setting) {
            {
                std::unique_lock<std::mutex> lock(lock_);
                ++checks_;
                ++inside_;
                mostInside_ = std::max(mostInside_, inside_);
                changed_.notify_all();
                changed_.wait(lock, [this] { return !held_; });
                --inside_;
                if (during_) during_();
            }
            return CryptHash(password, setting);
        };
    }
    int Checks() {
        const std::lock_guard<std::mutex> lock(lock_);
        return checks_;
    }
    int MostInside() {
        const std::lock_guard<std::mutex> lock(lock_);
        return mostInside_;
    }
    // Run inside every check from now on: a clock moved by the hash's time.
    void During(std::function<void()> during) {
        const std::lock_guard<std::mutex> lock(lock_);
        during_ = std::move(during);
    }
    void Hold() {
        const std::lock_guard<std::mutex> lock(lock_);
        held_ = true;
    }
    void WaitInside(int count) {
        std::unique_lock<std::mutex> lock(lock_);
        changed_.wait(lock, [&] { return inside_ == count; });
    }
    void LetGo() {
        {
            const std::lock_guard<std::mutex> lock(lock_);
            held_ = false;
        }
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int checks_ = 0;
    int inside_ = 0;
    int mostInside_ = 0;
    bool held_ = false;
    std::function<void()> during_;
};

HttpRequest LoginAs(const std::optional<std::string>& credentials) {
    HttpRequest request;
    request.method = "GET";
    request.path = "/api/site";
    if (credentials) request.headers["authorization"] = BasicHeader(*credentials);
    return request;
}

// The status a reply gives, 0 for none (the request goes on).
int StatusOf(const std::optional<HttpReply>& reply) {
    return reply ? reply->status : 0;
}

// The monotonic clock, set by the test.
class FakeMs {
public:
    std::int64_t Now() const { return now_; }
    void Set(std::int64_t ms) { now_ = ms; }
    void Advance(std::int64_t ms) { now_ += ms; }

private:
    std::int64_t now_ = 100000;
};

struct GateFixture {
    explicit GateFixture(const LoginLimits& limits = {})
        : gate(
              BasicAuth::Read("ops:" + HashOf("s3cret") + "\n", "users", seam.Hasher()),
              [this] { return clock.Now(); }, limits),
          checksAtStart(seam.Checks()) {}

    int Checks() { return seam.Checks() - checksAtStart; }

    HashSeam seam;
    FakeMs clock;
    LoginGate gate;
    int checksAtStart;
};

TEST(LoginGate, AnswersLoginsAsTheGuardDid) {
    GateFixture f;
    const auto refused = f.gate.Refuse(LoginAs("ops:wrong"), "192.0.2.1");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    EXPECT_EQ(refused->headers.at("WWW-Authenticate"),
              "Basic realm=\"drvhost\", charset=\"UTF-8\"");
    EXPECT_NE(refused->body.find("authentication required"), std::string::npos);
    EXPECT_EQ(StatusOf(f.gate.Refuse(LoginAs(std::nullopt), "192.0.2.1")), 401);
    EXPECT_EQ(StatusOf(f.gate.Refuse(LoginAs("ops:s3cret"), "192.0.2.1")), 0);
    EXPECT_EQ(f.Checks(), 2);
}

// A reload reads the users file again: the old password stops working, the
// new one and a user added work, on the same gate.
TEST(LoginGate, GoesByTheUsersReadAgainFromTheSwap) {
    GateFixture f;
    f.gate.SwapUsers(BasicAuth::Read("ops:" + HashOf("n3w") + "\nlee:" + HashOf("pw") + "\n",
                                     "users", f.seam.Hasher()));
    EXPECT_EQ(StatusOf(f.gate.Refuse(LoginAs("ops:s3cret"), "192.0.2.1")), 401);
    EXPECT_EQ(StatusOf(f.gate.Refuse(LoginAs("ops:n3w"), "192.0.2.2")), 0);
    EXPECT_EQ(StatusOf(f.gate.Refuse(LoginAs("lee:pw"), "192.0.2.3")), 0);
}

TEST(LoginGate, RefusesAnAddressPastItsFailuresWithoutHashing) {
    GateFixture f;
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(StatusOf(f.gate.Refuse(LoginAs(k % 2 ? "ops:wrong" : "nobody:x"), "192.0.2.1")),
                  401);
        f.clock.Advance(100);
    }
    EXPECT_EQ(f.Checks(), 5);
    // Past the limit: refused unhashed, the right password too, until the
    // window that began at the first failure has passed.
    for (const char* credentials : {"ops:wrong", "ops:s3cret", "nobody:x"}) {
        const auto refused = f.gate.Refuse(LoginAs(credentials), "192.0.2.1");
        ASSERT_EQ(StatusOf(refused), 429) << credentials;
        EXPECT_EQ(refused->headers.at("Retry-After"), "1");
    }
    EXPECT_EQ(StatusOf(f.gate.Refuse(LoginAs(std::nullopt), "192.0.2.1")), 429);
    EXPECT_EQ(f.Checks(), 5);
    // Other addresses are checked as ever.
    EXPECT_EQ(StatusOf(f.gate.Refuse(LoginAs("ops:s3cret"), "192.0.2.2")), 0);
    EXPECT_EQ(StatusOf(f.gate.Refuse(LoginAs("ops:wrong"), "2001:db8::1")), 401);
    EXPECT_EQ(f.Checks(), 7);
    // The window passes on the clock: checked again.
    f.clock.Set(100000 + 1000);
    EXPECT_EQ(StatusOf(f.gate.Refuse(LoginAs("ops:s3cret"), "192.0.2.1")), 0);
    EXPECT_EQ(f.Checks(), 8);
}

TEST(LoginGate, CountsOnlyFailedChecks) {
    GateFixture f;
    // Requests without credentials cost no hash and are not failures; nor
    // are good logins.
    for (int k = 0; k < 20; ++k) {
        EXPECT_EQ(StatusOf(f.gate.Refuse(LoginAs(std::nullopt), "192.0.2.1")), 401);
        EXPECT_EQ(StatusOf(f.gate.Refuse(LoginAs("ops:s3cret"), "192.0.2.1")), 0);
        EXPECT_EQ(StatusOf(f.gate.Refuse(LoginAs("ops:s3cret\0junk"s), "192.0.2.1")), 401);
    }
    EXPECT_EQ(f.Checks(), 20);
    for (int k = 0; k < 5; ++k) f.gate.Refuse(LoginAs("ops:wrong"), "192.0.2.1");
    EXPECT_EQ(StatusOf(f.gate.Refuse(LoginAs("ops:s3cret"), "192.0.2.1")), 429);
}

TEST(LoginGate, TellsWhenToRetry) {
    LoginLimits limits;
    limits.failuresPerWindow = 2;
    limits.windowMs = 10000;
    GateFixture f(limits);
    f.gate.Refuse(LoginAs("ops:wrong"), "192.0.2.1");
    f.gate.Refuse(LoginAs("ops:wrong"), "192.0.2.1");
    const struct {
        std::int64_t after;
        const char* retryAfter;
    } kCases[] = {{0, "10"}, {1, "10"}, {999, "10"}, {1000, "9"}, {8999, "2"}, {9999, "1"}};
    for (const auto& c : kCases) {
        f.clock.Set(100000 + c.after);
        const auto refused = f.gate.Refuse(LoginAs("ops:s3cret"), "192.0.2.1");
        ASSERT_EQ(StatusOf(refused), 429) << c.after;
        EXPECT_EQ(refused->headers.at("Retry-After"), c.retryAfter) << c.after;
    }
    f.clock.Set(100000 + 10000);
    EXPECT_EQ(StatusOf(f.gate.Refuse(LoginAs("ops:s3cret"), "192.0.2.1")), 0);
}

TEST(LoginGate, CountsAnIpv6ClientByItsSlash64) {
    const struct {
        const char* failing;
        const char* other;
        bool sameClient;
    } kCases[] = {
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
        {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
        {"::ffff:192.0.2.7", "192.0.2.7", true},
        {"192.0.2.7", "192.0.2.8", false},
        {"fe80::1%eth0", "fe80::1%eth0", true},
    };
    for (const auto& c : kCases) {
        GateFixture f;
        for (int k = 0; k < 5; ++k) f.gate.Refuse(LoginAs("ops:wrong"), c.failing);
        EXPECT_EQ(StatusOf(f.gate.Refuse(LoginAs("ops:s3cret"), c.other)), c.sameClient ? 429 : 0)
            << c.failing << " then " << c.other;
    }
}

TEST(LoginGate, ForgetsTheOldestAddressWhenItsTableIsFull) {
    LoginLimits limits;
    limits.trackedAddresses = 3;
    limits.windowMs = 60000;
    GateFixture f(limits);
    const char* kAddresses[] = {"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4"};
    for (const char* address : kAddresses) {
        for (int k = 0; k < 5; ++k) f.gate.Refuse(LoginAs("ops:wrong"), address);
        f.clock.Advance(10);
    }
    // The first, oldest, made room for the fourth; the others are held.
    for (const char* address : {"192.0.2.2", "192.0.2.3", "192.0.2.4"}) {
        EXPECT_EQ(StatusOf(f.gate.Refuse(LoginAs("ops:s3cret"), address)), 429) << address;
    }
    EXPECT_EQ(StatusOf(f.gate.Refuse(LoginAs("ops:s3cret"), "192.0.2.1")), 0);
}

TEST(LoginGate, RunsNoMoreHashChecksAtOnceThanItsBound) {
    LoginLimits limits;
    limits.concurrentChecks = 2;
    limits.waitingChecks = 0;
    GateFixture f(limits);
    f.seam.Hold();
    std::vector<std::thread> logins;
    for (const char* address : {"192.0.2.1", "192.0.2.2"}) {
        logins.emplace_back([&f, address] {
            EXPECT_EQ(StatusOf(f.gate.Refuse(LoginAs("ops:s3cret"), address)), 0);
        });
    }
    f.seam.WaitInside(2);
    // No turn and none to wait for: 503 at once, unhashed, and not a failure.
    for (int k = 0; k < 10; ++k) {
        const auto refused = f.gate.Refuse(LoginAs("ops:wrong"), "192.0.2.3");
        ASSERT_EQ(StatusOf(refused), 503);
        EXPECT_EQ(refused->headers.at("Retry-After"), "1");
    }
    EXPECT_EQ(f.Checks(), 2);
    f.seam.LetGo();
    for (auto& login : logins) login.join();
    EXPECT_EQ(StatusOf(f.gate.Refuse(LoginAs("ops:s3cret"), "192.0.2.3")), 0);
    EXPECT_EQ(f.seam.MostInside(), 2);
}

TEST(LoginGate, GivesTheTurnBackWhenACheckThrows) {
    LoginLimits limits;
    limits.concurrentChecks = 1;
    limits.waitingChecks = 0;
    GateFixture f(limits);
    f.seam.During([] { throw std::bad_alloc(); });
    EXPECT_THROW(f.gate.Refuse(LoginAs("ops:s3cret"), "192.0.2.1"), std::bad_alloc);
    f.seam.During({});
    EXPECT_EQ(StatusOf(f.gate.Refuse(LoginAs("ops:s3cret"), "192.0.2.1")), 0);
}

TEST(HashTurns, AWaiterTakesTheTurnGivenBackOrGivesUp) {
    FakeMs clock;
    const auto now = [&clock] { return clock.Now(); };
    {
        // Nobody gives the turn back: the waiter gives up after its wait.
        HashTurns turns(now, HashTurns::Limits{1, 1, 20, 100, 1000});
        ASSERT_FALSE(turns.Take());
        const auto refused = turns.Take();
        ASSERT_EQ(StatusOf(refused), 503);
        EXPECT_EQ(refused->headers.at("Retry-After"), "1");
        turns.Give(0, false);
        EXPECT_FALSE(turns.Take());
    }
    {
        HashTurns turns(now, HashTurns::Limits{1, 1, 600000, 100, 1000});
        ASSERT_FALSE(turns.Take());
        std::optional<HttpReply> waited = ErrorReply(500, "not yet");
        std::thread waiter([&] { waited = turns.Take(); });
        turns.Give(0, false);
        waiter.join();
        EXPECT_FALSE(waited);
    }
}

TEST(LoginGate, HoldsSixtyFourThreadsOfWrongPasswords) {
    LoginLimits limits;  // 5 failures a second, 2 checks at once
    limits.waitingChecks = 8;
    limits.waitMs = 600000;  // the waiting ones wait for the seam, however slow the machine
    GateFixture f(limits);
    f.seam.Hold();
    std::mutex lock;
    std::condition_variable answered;
    std::map<int, int> statuses;
    std::vector<std::thread> logins;
    logins.reserve(64);
    for (int k = 0; k < 64; ++k) {
        logins.emplace_back([&] {
            const int status = StatusOf(f.gate.Refuse(LoginAs("ops:wrong"), "192.0.2.1"));
            const std::lock_guard<std::mutex> hold(lock);
            ++statuses[status];
            answered.notify_all();
        });
    }
    // Five are let in: two hash and three wait; the rest are refused unhashed.
    {
        std::unique_lock<std::mutex> hold(lock);
        answered.wait(hold, [&] { return statuses[429] == 59; });
    }
    f.seam.WaitInside(2);
    f.seam.LetGo();
    for (auto& login : logins) login.join();
    EXPECT_EQ(statuses, (std::map<int, int>{{401, 5}, {429, 59}}));
    EXPECT_EQ(f.Checks(), 5);
    EXPECT_EQ(f.seam.MostInside(), 2);
}

TEST(LoginGate, HoldsFailedChecksToTheirBudgetOfTime) {
    LoginLimits limits;
    limits.failedMsPerSecond = 100;
    limits.failedBurstMs = 200;
    GateFixture f(limits);
    f.seam.During([&f] { f.clock.Advance(50); });  // each check takes 50 ms
    // A new address each time: past the burst (200, 155, 110, 65, 20, -30)
    // every check waits, the right password too, unhashed.
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(StatusOf(f.gate.Refuse(LoginAs("ops:wrong"), "192.0.2." + std::to_string(k))),
                  401);
    }
    const auto refused = f.gate.Refuse(LoginAs("ops:s3cret"), "198.51.100.1");
    ASSERT_EQ(StatusOf(refused), 503);
    EXPECT_EQ(refused->headers.at("Retry-After"), "1");
    EXPECT_EQ(f.Checks(), 5);
    f.clock.Advance(300);  // back to 0: not yet
    EXPECT_EQ(StatusOf(f.gate.Refuse(LoginAs("ops:s3cret"), "198.51.100.1")), 503);
    f.clock.Advance(10);
    // A good login is not charged.
    EXPECT_EQ(StatusOf(f.gate.Refuse(LoginAs("ops:s3cret"), "198.51.100.1")), 0);
    EXPECT_EQ(StatusOf(f.gate.Refuse(LoginAs("ops:s3cret"), "198.51.100.1")), 0);
    EXPECT_EQ(f.Checks(), 7);

    // A long run of wrong passwords from ever new addresses, one every 10 ms:
    // their checks take the budget's tenth of the time, never more.
    const std::int64_t start = f.clock.Now();
    const int checksBefore = f.Checks();
    for (int k = 0; k < 3000; ++k) {
        f.clock.Advance(10);
        f.gate.Refuse(LoginAs("ops:wrong"),
                      "10.0." + std::to_string(k / 250) + "." + std::to_string(k % 250));
    }
    const double elapsed = static_cast<double>(f.clock.Now() - start);
    const double failedMs = 50.0 * (f.Checks() - checksBefore);
    EXPECT_LE(failedMs, 200 + 50 + elapsed * 0.1);
    EXPECT_GE(failedMs, elapsed * 0.1 - 200);
}

}  // namespace
}  // namespace drvhost
