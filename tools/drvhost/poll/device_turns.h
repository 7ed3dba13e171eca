#pragma once

#include "tools/drvhost/line/clock.h"

namespace drvhost {

// How a line treats a device that stops answering.
struct BusPolicy {
    int offlineAfterCycles = 3;  // whole cycles without an answer
    // How soon a slave that answers again after going offline has its first
    // cycle completed; also the wait for its first probe (see ProbePeriod).
    double backoffSeconds = 5;
    // The longest period between two probes of an offline device.
    double backoffLimitSeconds = 60;
};

// When a device on a shared line is next due, and whether it is offline. An
// answering device is due every interval from its first turn, without
// catching up on turns a slow line made it miss. After `offlineAfterCycles`
// cycles without an answer it is offline: tried once per period (first the
// backoff, then what the line sets), and its first answer brings it back to
// its interval at once.
class DeviceTurns {
public:
    enum class Change { None, WentOffline, CameBack };

    DeviceTurns(Clock::TimePoint first, double intervalSeconds, const BusPolicy& policy);

    Clock::TimePoint Due() const { return due_; }
    bool Offline() const { return offline_; }
    int CyclesWithoutAnswer() const { return silentCycles_; }
    // The period between probes while offline, in seconds.
    double Backoff() const { return backoff_; }
    const BusPolicy& Policy() const { return policy_; }

    // A cycle that began at Due() ended at `now`; `answered` when the device
    // answered any of its requests.
    // An offline device that fails it is tried again one period on.
    Change CycleEnded(bool answered, Clock::TimePoint now);

    // The period between tries while offline, from the next one on.
    void SetProbePeriod(double seconds) { backoff_ = seconds; }

private:
    Clock::TimePoint::duration interval_;
    BusPolicy policy_;
    Clock::TimePoint due_;
    bool offline_ = false;
    int silentCycles_ = 0;
    double backoff_ = 0;
};

}  // namespace drvhost
