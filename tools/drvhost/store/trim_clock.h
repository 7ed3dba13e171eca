#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tools/drvhost/line/clock.h"

namespace drvhost {

// The time one table's rows are trimmed by. Rows are stamped with the wall
// clock, which steps (at every time sync of a unit without a battery): a
// step forward must not delete rows that real time would keep. So the time
// trimming goes by never runs ahead of the monotonic clock since the last
// trim, and a row stamped later than that counts as stamped then. After a
// start, when the table holds a row stamped after the wall clock's now,
// nothing is trimmed until the wall clock has reached it or the monotonic
// clock has run `waitSeconds`; then trimming goes by the wall clock of that
// moment, and from there by the monotonic clock again.
class TrimClock {
public:
    using Say = std::function<void(const std::string&)>;

    // `clock` null: the system's. `newestStored`: the table's newest row's
    // time, none when it is empty. `say`, when given, hears once in the run
    // that rows stamped ahead are met (`what` names them: "history").
    TrimClock(Clock* clock, std::int64_t waitSeconds, std::optional<std::int64_t> newestStored,
              std::string what = "", Say say = nullptr);
    TrimClock(const TrimClock&) = delete;
    TrimClock& operator=(const TrimClock&) = delete;

    // The time to trim by for a commit whose newest row is stamped
    // `rowTime`; none while the start waits.
    std::optional<std::int64_t> At(std::int64_t rowTime);

private:
    void SayOnce(const std::string& text);

    SystemClock system_;
    Clock& clock_;
    std::int64_t waitSeconds_;
    std::optional<std::int64_t> waitFor_;  // the stored time the start waits for
    Clock::TimePoint started_;
    bool anchored_ = false;
    std::int64_t anchorWall_ = 0;
    Clock::TimePoint anchorAt_{};
    std::string what_;
    Say say_;
    bool said_ = false;
};

}  // namespace drvhost
