/*
 * Keeps the health of a run as plain records in two vectors, lines and devices, which only grow,
 * so an index once handed out stays good. Reports change these records and readers get copies,
 * both under the one mutex. A change to a device's record goes through Changing, which stamps it
 * with a fresh process-wide version, while a line's busy share is worked out from its window only
 * when a copy is taken.
 */
#include "tools/drvhost/health/health_model.h"

#include <atomic>
#include <utility>

namespace drvhost {
namespace {

// Shared by every model, so that no two device states of a process are alike.
std::atomic<std::uint64_t> g_versions{0};

}  // namespace

// The caller holds mutex_, so no reader can see the new version with the old state. An unknown
// index throws before a version is used up.
DeviceHealth& HealthModel::Changing(std::size_t device) {
    DeviceHealth& health = devices_.at(device);
    health.version = ++g_versions;
    return health;
}

std::size_t HealthModel::AddLine(const std::string& port, const std::string& name) {
    const std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back();
    lines_.back().health.name = name;
    lines_.back().health.port = port;
    return lines_.size() - 1;
}

// `line` must come from AddLine: it is stored unchecked, and SnapshotOf looks it up with at().
std::size_t HealthModel::AddDevice(std::size_t line, std::uint32_t dataId, int slave,
                                   const std::string& name) {
    const std::lock_guard<std::mutex> lock(mutex_);
    DeviceHealth device;
    device.dataId = dataId;
    device.name = name;
    device.slave = slave;
    device.line = line;
    device.version = ++g_versions;
    devices_.push_back(device);
    return devices_.size() - 1;
}

// Only marked, not erased: erasing would shift the indices of later lines, which callers and
// devices still hold.
void HealthModel::RemoveLine(std::size_t line) {
    const std::lock_guard<std::mutex> lock(mutex_);
    lines_.at(line).removed = true;
}

void HealthModel::SetSite(const std::string& site) {
    const std::lock_guard<std::mutex> lock(mutex_);
    site_ = site;
}

void HealthModel::SetPort(std::size_t line, const std::string& port) {
    const std::lock_guard<std::mutex> lock(mutex_);
    lines_.at(line).health.port = port;
}

// Zero busy seconds add no entry but fix the window's start, so the share is known one span after
// this.
void HealthModel::LineStarted(std::size_t line, TimePoint now) {
    const std::lock_guard<std::mutex> lock(mutex_);
    lines_.at(line).window.Add(now, 0);
}

void HealthModel::LineWire(std::size_t line, TimePoint now, unsigned long exchanges,
                           double busySeconds, unsigned long dropped) {
    const std::lock_guard<std::mutex> lock(mutex_);
    LineState& state = lines_.at(line);
    // The window takes what was added since the last report, so this must come before the stored
    // total is overwritten: totals of 12.0 and then 12.5 add 0.5. A total that did not grow adds
    // no entry.
    state.window.Add(now, busySeconds - state.health.busySeconds);
    state.health.exchanges = exchanges;
    state.health.busySeconds = busySeconds;
    state.health.dropped = dropped;
}

void HealthModel::LinePort(std::size_t line, bool waiting, const std::string& fault) {
    const std::lock_guard<std::mutex> lock(mutex_);
    LineHealth& health = lines_.at(line).health;
    health.portWaiting = waiting;
    // An open port keeps no reason, whatever the caller passed.
    health.portFault = waiting ? fault : std::string();
}

// Reports of false, true, true, false return false, true, false, false.
bool HealthModel::LineQuiet(std::size_t line, bool neverQuiet, unsigned long givenUp) {
    const std::lock_guard<std::mutex> lock(mutex_);
    LineHealth& health = lines_.at(line).health;
    const bool began = neverQuiet && !health.neverQuiet;
    health.neverQuiet = neverQuiet;
    health.neverQuietExchanges = givenUp;
    return began;
}

// These are added up, unlike LineWire's figures, which are totals and replace the old ones.
void HealthModel::LineFailures(std::size_t line, unsigned long failed, unsigned long retries) {
    const std::lock_guard<std::mutex> lock(mutex_);
    LineHealth& health = lines_.at(line).health;
    health.failedExchanges += failed;
    health.retries += retries;
}

FailureRun HealthModel::CycleCompleted(std::size_t device, std::int64_t wallSeconds,
                                       double seconds) {
    const std::lock_guard<std::mutex> lock(mutex_);
    DeviceHealth& health = Changing(device);
    ++health.cyclesCompleted;
    health.consecutiveFailures = 0;
    health.lastCycleWall = wallSeconds;
    health.lastCycleSeconds = seconds;
    health.online = true;
    FailureRun ended;
    // Leaves an empty run behind, so the next failure starts a new one; the caller gets an empty
    // error when nothing had been failing. lastError is kept.
    std::swap(ended, health.failures);
    return ended;
}

FailureRun HealthModel::CycleFailed(std::size_t device, unsigned long cycle,
                                    const std::string& error) {
    const std::lock_guard<std::mutex> lock(mutex_);
    DeviceHealth& health = Changing(device);
    ++health.cyclesFailed;
    ++health.consecutiveFailures;
    health.lastError = error;
    FailureRun& run = health.failures;
    // Cycles 7, 8 and 9 failing with "timeout" make one run with first 7, last 9 and repeats 2,
    // and each returns an empty run. If cycle 10 fails with another error, that run is returned
    // and a new one starts at 10 with no repeats.
    if (!run.error.empty() && error == run.error) {
        run.last = cycle;
        ++run.repeats;
        return {};
    }
    FailureRun ended = run;
    run = {error, cycle, cycle, 0};
    return ended;
}

void HealthModel::SetOnline(std::size_t device, bool online) {
    const std::lock_guard<std::mutex> lock(mutex_);
    Changing(device).online = online;
}

void HealthModel::SetWarning(std::size_t device, const std::string& warning) {
    const std::lock_guard<std::mutex> lock(mutex_);
    Changing(device).warning = warning;
}

void HealthModel::SetRun(const RunHealth& run) {
    const std::lock_guard<std::mutex> lock(mutex_);
    run_ = run;
}

void HealthModel::SetHistory(const HistoryHealth& history) {
    const std::lock_guard<std::mutex> lock(mutex_);
    history_ = history;
}

DeviceHealth HealthModel::Device(std::size_t device) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return devices_.at(device);
}

// The caller holds mutex_, which is not recursive, so SnapshotOf uses this rather than Line.
LineHealth HealthModel::LineLocked(std::size_t line, TimePoint now) const {
    LineHealth health = lines_.at(line).health;
    health.busyShare = lines_.at(line).window.Share(now);
    return health;
}

LineHealth HealthModel::Line(std::size_t line, TimePoint now) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return LineLocked(line, now);
}

HealthSnapshot HealthModel::Snapshot(TimePoint now) const {
    return SnapshotOf(now, std::nullopt);
}

HealthSnapshot HealthModel::LineSnapshot(std::size_t line, TimePoint now) const {
    return SnapshotOf(now, line);
}

HealthSnapshot HealthModel::SnapshotOf(TimePoint now, std::optional<std::size_t> only) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    HealthSnapshot snapshot;
    snapshot.site = site_;
    // The lines that remain, and their devices pointing at them as placed.
    std::vector<std::size_t> place(lines_.size());
    for (std::size_t k = 0; k < lines_.size(); ++k) {
        if (lines_[k].removed) continue;
        place[k] = snapshot.lines.size();
        snapshot.lines.push_back(LineLocked(k, now));
        snapshot.lineIds.push_back(k);
    }
    if (!only) snapshot.devices.reserve(devices_.size());
    for (const DeviceHealth& device : devices_) {
        // A removed line's place stays 0, which would point its devices at another line, so they
        // are skipped before place is read.
        if (lines_.at(device.line).removed || (only && device.line != *only)) continue;
        snapshot.devices.push_back(device);
        snapshot.devices.back().line = place[device.line];
    }
    snapshot.run = run_;
    snapshot.history = history_;
    return snapshot;
}

}  // namespace drvhost
