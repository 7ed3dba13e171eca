/*
 * Reduces runs of identical cycle failures to a few lines, using the run's repeat count and what
 * was last said about it.
 */
#include "tools/drvhost/report/failure_summary.h"

namespace drvhost {

void FailureSummary::Failed(const FailureRun& ended, const FailureRun& current) {
    if (current.repeats > 0) {
        // Summaries come at 10, 100, 1000 repeats and so on; those between stay silent.
        if (current.repeats == nextMark_) {
            SayRepeats(current, " so far");
            nextMark_ *= 10;
        }
        return;
    }
    Close(ended);
    say_("cycle " + std::to_string(current.first) + " failed: " + current.error);
}

void FailureSummary::SayRepeats(const FailureRun& run, const char* tail) {
    said_ = run.repeats;
    const std::string times = std::to_string(run.repeats) + (run.repeats == 1 ? " time" : " times");
    // A run with first 5 and last 8 has 3 repeats and reads "cycles 6 to 8 failed as cycle 5 did
    // (3 times)".
    const std::string cycles =
        run.last == run.first + 1
            ? "cycle " + std::to_string(run.last)
            : "cycles " + std::to_string(run.first + 1) + " to " + std::to_string(run.last);
    say_(cycles + " failed as cycle " + std::to_string(run.first) + " did (" + times + tail + ")");
}

void FailureSummary::Close(const FailureRun& run) {
    // A run that ends right at a mark, say at 10 repeats, was already summarised and is not said
    // again.
    if (run.repeats > said_) SayRepeats(run, "");
    said_ = 0;
    nextMark_ = 10;
}

}  // namespace drvhost
