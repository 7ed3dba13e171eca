// What a login costs: the time of one check of a known and an unknown user
// at bcrypt costs 5 and 12, and the share of a core that hashing takes when
// 64 threads send wrong passwords through the login gate, from one address
// and from one address each. The hashing's CPU time is the kernel's count
// for each hashing thread (CLOCK_THREAD_CPUTIME_ID); the threads' own loop,
// answered 429 or 503 at once, is not part of it, as a real client's network
// round trip would not be.
//
// usage: drvhost_login_bench [SECONDS]   (each gate run; 5 unless given)
#include <crypt.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/drvhost/web/basic_auth.h"
#include "tools/drvhost/web/login_gate.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Bcrypt(const std::string& password, unsigned long cost) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    crypt_gensalt_rn("$2b$", cost, nullptr, 0, salt, sizeof salt);
    crypt_data data{};
    return crypt_r(password.c_str(), salt, &data);
}

std::string Header(const std::string& credentials) {
    return "Basic " + drvhost::EncodeBase64(credentials);
}

double MedianMs(const drvhost::BasicAuth& auth, const std::string& header, int runs) {
    std::vector<double> times;
    for (int k = 0; k < runs; ++k) {
        const auto start = Clock::now();
        if (auth.Allows(header)) std::abort();  // every password here is wrong
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Nanoseconds of CPU that hashing took, in all threads.
std::atomic<long long> hashNs{0};

std::optional<std::string> TimedHash(const std::string& password, const std::string& setting) {
    const double start = ThreadCpuSeconds();
    auto hashed = drvhost::CryptHash(password, setting);
    hashNs += static_cast<long long>((ThreadCpuSeconds() - start) * 1e9);
    return hashed;
}

// 64 threads sending wrong passwords through one gate for `seconds`.
void Flood(const drvhost::BasicAuth& auth, bool oneAddress, double seconds, unsigned long cost) {
    drvhost::LoginGate gate(auth);
    drvhost::HttpRequest request;
    request.method = "GET";
    request.path = "/api/site";
    request.headers["authorization"] = Header("ops:wrong");
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::map<int, long> statuses;
    std::vector<std::thread> threads;
    hashNs = 0;
    const auto start = Clock::now();
    threads.reserve(64);
    for (int t = 0; t < 64; ++t) {
        threads.emplace_back([&, t] {
            const std::string peer = oneAddress ? "192.0.2.1" : "10.0.0." + std::to_string(t);
            std::map<int, long> mine;
            while (!stop) {
                const auto reply = gate.Refuse(request, peer);
                ++mine[reply ? reply->status : 200];
            }
            const std::lock_guard<std::mutex> hold(lock);
            for (const auto& [status, count] : mine) statuses[status] += count;
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& thread : threads) thread.join();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = static_cast<double>(hashNs) / 1e9;
    std::printf(
        "64 threads of wrong passwords, bcrypt cost %lu, %s: hashing %.1f %% of one core "
        "(%.2f s cpu in %.2f s); replies",
        cost, oneAddress ? "one address" : "64 addresses", 100 * cpu / wall, cpu, wall);
    for (const auto& [status, count] : statuses) std::printf(" %d: %ld", status, count);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5;
    for (const unsigned long cost : {5ul, 12ul}) {
        const auto auth =
            drvhost::BasicAuth::Read("ops:" + Bcrypt("s3cret", cost) + "\n", "bench", TimedHash);
        const int runs = cost < 10 ? 401 : 21;
        std::printf("bcrypt cost %lu: known user %.2f ms, unknown user %.2f ms (median of %d)\n",
                    cost, MedianMs(auth, Header("ops:wrong"), runs),
                    MedianMs(auth, Header("nobody:wrong"), runs), runs);
        Flood(auth, true, seconds, cost);
        Flood(auth, false, seconds, cost);
    }
    return 0;
}
