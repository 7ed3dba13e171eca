#pragma once

#include <functional>
#include <string>

namespace drvhost {

// Cycle failures for people. The first of a run of identical failures is
// said as it is; the ones after it are counted and summarised in one line
// when the failure changes, a cycle completes or the run ends, and at every
// tenfold count while the run lasts, so a port that stays away for hours
// does not print a line per cycle.
class FailureSummary {
public:
    using Say = std::function<void(const std::string&)>;

    explicit FailureSummary(Say say) : say_(std::move(say)) {}

    void Failed(unsigned long cycle, const std::string& error);
    void Completed() { Close(); }
    void Finish() { Close(); }

private:
    void SayRepeats(const char* tail);
    void Close();

    Say say_;
    std::string error_;          // of the run of failures, empty when none
    unsigned long first_ = 0;    // the cycle whose failure was said
    unsigned long last_ = 0;     // the latest cycle that failed the same way
    unsigned long repeats_ = 0;  // failures since first_
    unsigned long said_ = 0;     // repeats_ when the last summary was said
    unsigned long nextMark_ = 10;
};

}  // namespace drvhost
