#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace drvhost {

// Time as a device's chain and the history see it; tests put a clock in
// that moves only when asked, so intervals cost them no waiting.
class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual TimePoint Now() = 0;
    // Returns at `when`, or earlier once `stop` is set.
    virtual void SleepUntil(TimePoint when, const std::atomic<bool>& stop) = 0;
    // Seconds since the epoch, for history records.
    virtual std::int64_t WallSeconds() = 0;
    // Milliseconds since the epoch, where a second is too coarse; a clock
    // that keeps whole seconds gives them.
    virtual std::int64_t WallMillis() { return WallSeconds() * 1000; }
};

class SystemClock : public Clock {
public:
    TimePoint Now() override;
    void SleepUntil(TimePoint when, const std::atomic<bool>& stop) override;
    std::int64_t WallSeconds() override;
    std::int64_t WallMillis() override;
};

}  // namespace drvhost
