/*
 * Schedules one device from the outcome of each cycle, counting silent cycles in a row and
 * switching between the regular interval and the probe period. While online, due times build on
 * the previous due time; while offline, and on coming back, they build on the end of the try.
 */
#include "tools/drvhost/poll/device_turns.h"

#include <algorithm>

namespace drvhost {
namespace {

Clock::TimePoint::duration Seconds(double seconds) {
    return std::chrono::duration_cast<Clock::TimePoint::duration>(
        std::chrono::duration<double>(seconds));
}

}  // namespace

DeviceTurns::DeviceTurns(Clock::TimePoint first, double intervalSeconds, const BusPolicy& policy)
    : interval_(Seconds(intervalSeconds)), policy_(policy), due_(first) {}

DeviceTurns::Change DeviceTurns::CycleEnded(bool answered, Clock::TimePoint now) {
    if (answered) {
        silentCycles_ = 0;
        if (offline_) {
            offline_ = false;
            due_ = now + interval_;
            return Change::CameBack;
        }
        // A turn that started late moves the next one on: no catching up.
        due_ = std::max(due_ + interval_, now);
        return Change::None;
    }
    ++silentCycles_;
    if (offline_) {
        due_ = now + Seconds(backoff_);
        return Change::None;
    }
    if (silentCycles_ >= policy_.offlineAfterCycles) {
        offline_ = true;
        backoff_ = policy_.backoffSeconds;
        due_ = now + Seconds(backoff_);
        return Change::WentOffline;
    }
    // With an interval of 10 s and a turn due at 100, ending at 104 gives 110, and ending at 125
    // gives 125.
    due_ = std::max(due_ + interval_, now);
    return Change::None;
}

}  // namespace drvhost
