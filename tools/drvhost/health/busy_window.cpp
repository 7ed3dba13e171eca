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

std::optional<double> BusyWindow::Share(TimePoint now) const {
    if (!started_ || now - first_ < span_) return std::nullopt;
    const double busy =
        std::accumulate(entries_.begin(), entries_.end(), 0.0, [&](double sum, const Entry& entry) {
            return entry.at > now - span_ ? sum + entry.busySeconds : sum;
        });
    // Each exchange counts no more than the time it took; a turn that began
    // before the window and ended in it is counted whole, which can pass the
    // span by a part of one turn.
    return std::min(1.0, busy / std::chrono::duration<double>(span_).count());
}

}  // namespace drvhost
