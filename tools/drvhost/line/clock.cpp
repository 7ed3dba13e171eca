#include "tools/drvhost/line/clock.h"

#include <algorithm>
#include <thread>

namespace drvhost {

Clock::TimePoint SystemClock::Now() {
    return std::chrono::steady_clock::now();
}

void SystemClock::SleepUntil(TimePoint when, const std::atomic<bool>& stop) {
    // A signal may land on any thread, so look at the flag in short steps
    // rather than rely on the sleep being interrupted.
    constexpr auto kStep = std::chrono::milliseconds(50);
    while (!stop.load()) {
        const auto now = Now();
        if (now >= when) return;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(when - now, kStep));
    }
}

std::int64_t SystemClock::WallSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::int64_t SystemClock::WallMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace drvhost
