/*
 * Works out the time to trim by from an anchor, a pair of one wall time and the monotonic time it
 * was taken at. The constructor sets the anchor at once, or leaves it open when the newest stored
 * row is ahead of the clock; At then sets it when the wait ends, and moves it with each row that
 * is not ahead of measured time.
 */
#include "tools/drvhost/store/trim_clock.h"

#include <chrono>
#include <cmath>

namespace drvhost {
namespace {

// Wall seconds are whole: a row up to this far ahead is not said to be.
constexpr std::int64_t kAheadSaidFrom = 2;

// Rounds to whole days from one day up: 129600 s gives "2 days", 86399 s stays "86399 s".
std::string DaysText(std::int64_t seconds) {
    const double days = static_cast<double>(seconds) / 86400;
    if (days >= 1) return std::to_string(std::llround(days)) + " days";
    return std::to_string(seconds) + " s";
}

}  // namespace

TrimClock::TrimClock(Clock* clock, std::int64_t waitSeconds,
                     std::optional<std::int64_t> newestStored, std::string what, Say say)
    : clock_(clock != nullptr ? *clock : system_),
      waitSeconds_(waitSeconds),
      started_(clock_.Now()),
      what_(std::move(what)),
      say_(std::move(say)) {
    const std::int64_t wall = clock_.WallSeconds();
    if (!newestStored || *newestStored <= wall) {
        anchored_ = true;
        anchorWall_ = wall;
        anchorAt_ = started_;
        return;
    }
    // waitFor_ is set only on this path, where anchored_ stays false; At reads it only in that
    // state.
    waitFor_ = newestStored;
    SayOnce("holds rows stamped up to " + DaysText(*newestStored - wall) +
            " after the clock's now: nothing is trimmed until the clock reaches them or " +
            DaysText(waitSeconds_) + " have passed");
}

std::optional<std::int64_t> TrimClock::At(std::int64_t rowTime) {
    const Clock::TimePoint now = clock_.Now();
    if (!anchored_) {
        if (rowTime < *waitFor_ && now - started_ < std::chrono::seconds(waitSeconds_)) {
            return std::nullopt;
        }
        anchored_ = true;
        anchorWall_ = rowTime;
        anchorAt_ = now;
        return rowTime;
    }
    // With an anchor of 1000 and 50.9 s elapsed, measured is 1050. A row at 1040 moves the anchor
    // back to 1040; one at 1052 gives 1050 silently, and one at 1053 gives 1050 and is said.
    const auto measured =
        anchorWall_ + std::chrono::duration_cast<std::chrono::seconds>(now - anchorAt_).count();
    if (rowTime <= measured) {
        // A clock set back is taken at its word: it only keeps more.
        anchorWall_ = rowTime;
        anchorAt_ = now;
        return rowTime;
    }
    if (rowTime - measured > kAheadSaidFrom) {
        SayOnce("has a row stamped " + DaysText(rowTime - measured) +
                " ahead of the time measured since the last trim (the clock was set): rows are "
                "trimmed by the measured time");
    }
    // The anchor stays put, so a row stamped ahead cannot push later measurements forward.
    return measured;
}

void TrimClock::SayOnce(const std::string& text) {
    if (said_ || !say_) return;
    said_ = true;
    say_(what_ + " " + text);
}

}  // namespace drvhost
