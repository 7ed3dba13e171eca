#include "tools/drvhost/report/failure_summary.h"

namespace drvhost {

void FailureSummary::Failed(unsigned long cycle, const std::string& error) {
    if (!error_.empty() && error == error_) {
        last_ = cycle;
        ++repeats_;
        if (repeats_ == nextMark_) {
            SayRepeats(" so far");
            nextMark_ *= 10;
        }
        return;
    }
    Close();
    error_ = error;
    first_ = last_ = cycle;
    say_("cycle " + std::to_string(cycle) + " failed: " + error);
}

void FailureSummary::SayRepeats(const char* tail) {
    said_ = repeats_;
    const std::string times = std::to_string(repeats_) + (repeats_ == 1 ? " time" : " times");
    const std::string cycles = last_ == first_ + 1 ? "cycle " + std::to_string(last_)
                                                   : "cycles " + std::to_string(first_ + 1) +
                                                         " to " + std::to_string(last_);
    say_(cycles + " failed as cycle " + std::to_string(first_) + " did (" + times + tail + ")");
}

void FailureSummary::Close() {
    if (repeats_ > said_) SayRepeats("");
    error_.clear();
    repeats_ = 0;
    said_ = 0;
    nextMark_ = 10;
}

}  // namespace drvhost
