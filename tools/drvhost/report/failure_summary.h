#pragma once

#include <functional>
#include <string>

#include "tools/drvhost/health/health_model.h"

namespace drvhost {

// Cycle failures for people, from the runs of identical failures the health
// model keeps. The first of a run is said as it is; the ones after it are
// summarised in one line when the failure changes, a cycle completes or the
// run ends, and at every tenfold count while the run lasts, so a port that
// stays away for hours does not print a line per cycle. Only what was said
// is kept here.
class FailureSummary {
public:
    using Say = std::function<void(const std::string&)>;

    explicit FailureSummary(Say say) : say_(std::move(say)) {}

    // The line's speed and parity and the device's address: what a run of
    // timeouts or CRC errors says to check, as its first failure is said.
    void SetLineCheck(int baud, char parity, int slave);

    // A cycle failed: `ended` is the run it ended (none when it continues
    // `current`), `current` the run it is part of now.
    void Failed(const FailureRun& ended, const FailureRun& current);
    // A cycle completed and ended the run `ended`.
    void Completed(const FailureRun& ended) { Close(ended); }
    // The run ends with `current` still open.
    void Finish(const FailureRun& current) { Close(current); }

private:
    void SayRepeats(const FailureRun& run, const char* tail);
    void Close(const FailureRun& run);

    Say say_;
    std::string check_;       // "; check ..." after a timeout or CRC error; empty: none
    unsigned long said_ = 0;  // the run's repeats when the last summary was said
    unsigned long nextMark_ = 10;
};

}  // namespace drvhost
