#include "tools/drvhost/health/busy_window.h"

#include <algorithm>
#include <numeric>

namespace drvhost {

void BusyWindow::Add(TimePoint now, double busySeconds) {
    if (!started_) {
        started_ = true;
        first_ = now;
    }
    if (busySeconds > 0) entries_.push_back({now, busySeconds});
    Trim(now);
}

void BusyWindow::Trim(TimePoint now) {
    while (!entries_.empty() && entries_.front().at <= now - span_) entries_.pop_front();
}

double BusyWindow::Share(TimePoint now) const {
    if (!started_ || now <= first_) return 0;
    const double busy =
        std::accumulate(entries_.begin(), entries_.end(), 0.0, [&](double sum, const Entry& entry) {
            return entry.at > now - span_ ? sum + entry.busySeconds : sum;
        });
    const auto covered = std::min(span_, now - first_);
    // A far end that does not pace its replies to the line's speed (a
    // simulator on a pseudo-terminal) fits more frames in a minute than the
    // wire could carry: the wire is then busy the whole time, no more.
    return std::min(1.0, busy / std::chrono::duration<double>(covered).count());
}

}  // namespace drvhost
