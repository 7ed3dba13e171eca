/*
 * Decides when a run of identical cycle failures is worth a line and words it, with said_ and
 * nextMark_ tracking what the current run has already had said.
 */
#include "tools/drvhost/report/failure_summary.h"

namespace drvhost {
namespace {

// The size check comes first, as the subtraction would wrap around for a text shorter than the
// ending.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Garbled or missing replies come most often from a speed, parity or address
// that is not the device's.
bool LineSettingsSuspect(const std::string& error) {
    return EndsWith(error, "timeout") || EndsWith(error, "CRC error");
}

}  // namespace

void FailureSummary::SetLineCheck(int baud, char parity, int slave) {
    check_ = "; check that the device is set to " + std::to_string(baud) + " baud, parity " +
             std::string(1, parity) + " and slave address " + std::to_string(slave);
}

void FailureSummary::Failed(const FailureRun& ended, const FailureRun& current) {
    if (current.repeats > 0) {
        // If cycle 5 fails first, the tenth repeat says "cycles 6 to 15 failed as cycle 5 did (10
        // times so far)", and the next mark is 100.
        if (current.repeats == nextMark_) {
            SayRepeats(current, " so far");
            nextMark_ *= 10;
        }
        return;
    }
    // The old run's summary comes before the new failure, and its counters are reset for the new
    // run.
    Close(ended);
    std::string line = "cycle " + std::to_string(current.first) + " failed: " + current.error;
    if (LineSettingsSuspect(current.error)) line += check_;
    say_(line);
}

void FailureSummary::SayRepeats(const FailureRun& run, const char* tail) {
    said_ = run.repeats;
    const std::string times = std::to_string(run.repeats) + (run.repeats == 1 ? " time" : " times");
    const std::string cycles =
        run.last == run.first + 1
            ? "cycle " + std::to_string(run.last)
            : "cycles " + std::to_string(run.first + 1) + " to " + std::to_string(run.last);
    say_(cycles + " failed as cycle " + std::to_string(run.first) + " did (" + times + tail + ")");
}

void FailureSummary::Close(const FailureRun& run) {
    // Silent when the last mark already covered every repeat, or when there were none.
    if (run.repeats > said_) SayRepeats(run, "");
    said_ = 0;
    nextMark_ = 10;
}

}  // namespace drvhost
