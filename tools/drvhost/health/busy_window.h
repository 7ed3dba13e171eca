#pragma once

#include <chrono>
#include <deque>
#include <optional>

namespace drvhost {

// The share of the last minute a line's wire was busy, from the busy seconds
// each polling turn added and the time it ended on the run's steady clock:
// the one figure the console, the pages, the health and /metrics show. It is
// known once the line has been polled for the whole minute; a share of a few
// seconds says little and swings wildly.
class BusyWindow {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit BusyWindow(std::chrono::steady_clock::duration span = std::chrono::minutes(1))
        : span_(span) {}

    // `busySeconds` of wire time that ended at `now`.
    void Add(TimePoint now, double busySeconds);
    // From 0 to 1; none before a whole span has passed since the first Add.
    std::optional<double> Share(TimePoint now) const;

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
