// Cycle failures for people: the first of a run said, the rest counted from
// the runs of failures the health model keeps.
#include <gtest/gtest.h>

#include "tools/drvhost/report/failure_summary.h"

namespace e2e {
namespace {

// Feeds scripted cycle outcomes to a real HealthModel and passes the runs of failures it returns
// to a FailureSummary, whose lines are collected and compared whole, in order. The model has to
// take each cycle first, since the summary is given both the run that cycle ended and the run now
// open. Finish() comes last, because repeats still uncounted are said only then.
TEST(FailureSummary, SaysTheFirstOfARunAndCountsTheRest) {
    const struct {
        const char* what;
        std::vector<std::string> cycles;  // "" for a completed cycle, else its error
        std::vector<std::string> lines;   // said, Finish() included
    } kCases[] = {
        {"one failure", {"timeout"}, {"cycle 1 failed: timeout"}},
        {"a repeat",
         {"timeout", "timeout"},
         {"cycle 1 failed: timeout", "cycle 2 failed as cycle 1 did (1 time)"}},
        {"repeats closed by another failure and by a completed cycle",
         {"timeout", "timeout", "timeout", "CRC error", "CRC error", "", "timeout"},
         {"cycle 1 failed: timeout", "cycles 2 to 3 failed as cycle 1 did (2 times)",
          "cycle 4 failed: CRC error", "cycle 5 failed as cycle 4 did (1 time)",
          "cycle 7 failed: timeout"}},
        {"tenfold marks while a run lasts",
         std::vector<std::string>(112, "gone"),
         {"cycle 1 failed: gone", "cycles 2 to 11 failed as cycle 1 did (10 times so far)",
          "cycles 2 to 101 failed as cycle 1 did (100 times so far)",
          "cycles 2 to 112 failed as cycle 1 did (111 times)"}},
    };
    // In the 112-cycle case the first failure is said alone, so the marks for 10 and 100 repeats
    // fall on cycles 11 and 101. The closing line counts all 111 repeats, not just the 11 since
    // the last mark.
    for (const auto& c : kCases) {
        std::vector<std::string> said;
        drvhost::FailureSummary summary([&](const std::string& line) { said.push_back(line); });
        drvhost::HealthModel health;
        const std::size_t device = health.AddDevice(health.AddLine("/dev/ttyS0"), 1, 1);
        unsigned long cycle = 0;
        for (const std::string& error : c.cycles) {
            ++cycle;
            if (error.empty()) {
                summary.Completed(health.CycleCompleted(device, 0, 0));
            } else {
                // Kept as its own statement: the order in which call arguments are evaluated is
                // not fixed, and the failures read below must already include this cycle.
                const drvhost::FailureRun ended = health.CycleFailed(device, cycle, error);
                summary.Failed(ended, health.Device(device).failures);
            }
        }
        summary.Finish(health.Device(device).failures);
        EXPECT_EQ(said, c.lines) << c.what;
    }
}

// A run of timeouts or CRC errors says what to check on its first line, and
// only there; other failures have causes the line's settings do not explain.
TEST(FailureSummary, TimeoutsAndCrcErrorsNameTheLineSettingsToCheck) {
    const std::string kCheck =
        "; check that the device is set to 19200 baud, parity E and slave address 7";
    // The last case begins with "timeout" but ends in another error, so looking for the word
    // anywhere in the text would wrongly add the hint.
    const struct {
        std::string error;
        bool hinted;
    } kCases[] = {
        {"read 0 count 4: timeout", true},
        {"read 0 count 4: CRC error", true},
        {"read 0 count 4: exception reply 2 (illegal data address)", false},
        {"cannot open serial port /dev/ttyUSB0: No such file or directory", false},
        {"timeout of something else: write failed", false},
    };
    for (const auto& c : kCases) {
        std::vector<std::string> said;
        drvhost::FailureSummary summary([&](const std::string& line) { said.push_back(line); });
        // These values must match the text of kCheck. The test above never sets them, and its
        // timeouts are expected without a hint.
        summary.SetLineCheck(19200, 'E', 7);
        drvhost::HealthModel health;
        const std::size_t device = health.AddDevice(health.AddLine("/dev/ttyS0"), 1, 7);
        // Two cycles are the fewest that give a repeat, whose line must come without the hint.
        for (unsigned long cycle = 1; cycle <= 2; ++cycle) {
            const drvhost::FailureRun ended = health.CycleFailed(device, cycle, c.error);
            summary.Failed(ended, health.Device(device).failures);
        }
        summary.Finish(health.Device(device).failures);
        const std::vector<std::string> expected = {
            "cycle 1 failed: " + c.error + (c.hinted ? kCheck : ""),
            "cycle 2 failed as cycle 1 did (1 time)"};
        EXPECT_EQ(said, expected) << c.error;
    }
}

}  // namespace
}  // namespace e2e
