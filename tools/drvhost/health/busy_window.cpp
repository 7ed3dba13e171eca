#include "tools/drvhost/health/busy_window.h"

#include <algorithm>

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
    double busy = 0;
    for (const Entry& entry : entries_) {
        if (entry.at > now - span_) busy += entry.busySeconds;
    }
    const auto covered = std::min(span_, now - first_);
    return busy / std::chrono::duration<double>(covered).count();
}

}  // namespace drvhost
