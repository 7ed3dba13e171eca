#pragma once

#include <chrono>
#include <deque>

namespace drvhost {

// The share of the last minute a line's wire was busy, from the busy seconds
// each polling turn added and the time it ended on the run's steady clock.
// Before a minute has passed the share is over the time since the first
// turn was added.
class BusyWindow {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit BusyWindow(std::chrono::steady_clock::duration span = std::chrono::minutes(1))
        : span_(span) {}

    // `busySeconds` of wire time that ended at `now`.
    void Add(TimePoint now, double busySeconds);
    // From 0 to 1.
    double Share(TimePoint now) const;

private:
    struct Entry {
        TimePoint at;
        double busySeconds;
    };
    void Trim(TimePoint now);

    std::chrono::steady_clock::duration span_;
    std::deque<Entry> entries_;
    bool started_ = false;
    TimePoint first_{};
};

}  // namespace drvhost
