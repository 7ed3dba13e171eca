#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/drvhost/health/busy_window.h"

namespace drvhost {

// A run of cycles of one device that failed the same way, one after the
// other: the first, the latest and how many failed after the first.
struct FailureRun {
    std::string error;  // empty: no run
    unsigned long first = 0;
    unsigned long last = 0;
    unsigned long repeats = 0;
};

struct DeviceHealth {
    std::uint32_t dataId = 0;
    std::string name;  // the site file's; empty: none given
    int slave = 0;
    std::size_t line = 0;            // index into the snapshot's lines
    bool online = false;             // from its first completed cycle until it goes offline
    std::int64_t lastCycleWall = 0;  // seconds since the epoch; 0: none completed
    unsigned long cyclesCompleted = 0;
    unsigned long cyclesFailed = 0;
    unsigned long consecutiveFailures = 0;
    std::string lastError;  // of the latest failed cycle
    double lastCycleSeconds = 0;
    FailureRun failures;  // the current run of identical failures
    // What the device goes without, found as it was set up (its alarms off
    // for want of a signal map, say); empty: nothing.
    std::string warning;
    // Unique in the process to each state of each device a model holds, new
    // with every change; 0 for one made by hand. What is rendered from a
    // device's health is kept by it.
    std::uint64_t version = 0;

    // What the outputs call the device: its name, else its data id.
    std::string Label() const { return name.empty() ? std::to_string(dataId) : name; }
};

struct LineHealth {
    std::string name;  // in its topics on the broker; empty: it has none
    std::string port;
    unsigned long exchanges = 0;
    unsigned long failedExchanges = 0;
    unsigned long retries = 0;
    unsigned long dropped = 0;  // stray frames
    double busySeconds = 0;     // over the whole run
    // Over the last minute (BusyWindow); none before a minute of polling.
    std::optional<double> busyShare;
    // The port (a serial device or a server) is not open: it is waited for,
    // or opened anew after it went away, with the reopening backoff.
    bool portWaiting = false;
    std::string portFault;  // why, while it is waited for
    // The latest exchange found no silence before its timeout ran out: a
    // babbling transceiver or a miswired bus; its requests fail meanwhile.
    bool neverQuiet = false;
    unsigned long neverQuietExchanges = 0;  // given up for it, over the run

    // What the outputs call the line: its name, else its port.
    std::string Label() const { return name.empty() ? port : name; }
};

struct RunHealth {
    bool broker = false;  // the run publishes to one
    bool brokerConnected = false;
    std::int64_t outboxBacklog = 0;
    std::int64_t messagesDropped = 0;
};

// The history file's side of the run: records waiting in memory for it
// (a full disk, a lock) and records dropped because too many waited.
struct HistoryHealth {
    bool kept = false;  // the run keeps a history
    std::size_t waiting = 0;
    std::uint64_t dropped = 0;
    // The free-space floor (free_space_floor.h): the file system's free
    // space is below it and the oldest records are trimmed; nothing older
    // than the newest is left to trim; records trimmed for it so far.
    bool belowFloor = false;
    bool nothingLeftToTrim = false;
    std::uint64_t floorTrimmed = 0;
    std::uint64_t freeBytes = 0;   // on the history's file system, at the last commit
    std::uint64_t floorBytes = 0;  // 0: no floor
};

struct HealthSnapshot {
    std::string site;  // the site's id
    std::vector<LineHealth> lines;
    // Each of `lines`' index in the model, which names it to the model
    // (lines removed by a reload are left out, so the two may differ).
    std::vector<std::size_t> lineIds;
    std::vector<DeviceHealth> devices;
    RunHealth run;
    HistoryHealth history;
};

// The health of a run: what each device, each line and the run as a whole
// did. Line threads report into it; readers (the console's closing lines,
// the HTTP server) take copies. Everything is copied under one short lock,
// and nothing is called out of it while held.
class HealthModel {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Set up before the lines start; the indices name them afterwards.
    std::size_t AddLine(const std::string& port, const std::string& name = "");
    std::size_t AddDevice(std::size_t line, std::uint32_t dataId, int slave,
                          const std::string& name = "");
    // A reload took the line and its devices out of the run: they are left
    // out of snapshots from now on; their indices name nothing else.
    void RemoveLine(std::size_t line);
    void SetSite(const std::string& site);
    // A simulated line learns its port when it opens.
    void SetPort(std::size_t line, const std::string& port);

    // The line's polling starts at `now`: its busy window opens.
    void LineStarted(std::size_t line, TimePoint now);
    // The line's totals since it opened, at `now`.
    void LineWire(std::size_t line, TimePoint now, unsigned long exchanges, double busySeconds,
                  unsigned long dropped);
    // Whether the line's port is open, and why not.
    void LinePort(std::size_t line, bool waiting, const std::string& fault);
    // Whether the line is never quiet now, and the exchanges given up for it
    // since it opened; true when it has just become so, for the one line
    // that says it (false again while it stays so, and when it ends).
    bool LineQuiet(std::size_t line, bool neverQuiet, unsigned long givenUp);
    // A polling turn's failed exchanges and the retries among them.
    void LineFailures(std::size_t line, unsigned long failed, unsigned long retries);

    // A cycle completed at `wallSeconds` and took `seconds`; returns the run
    // of failures it ends.
    FailureRun CycleCompleted(std::size_t device, std::int64_t wallSeconds, double seconds);
    // Cycle `cycle` failed with `error`; returns the run of failures it ends,
    // when the error differs from the current run's.
    FailureRun CycleFailed(std::size_t device, unsigned long cycle, const std::string& error);
    void SetOnline(std::size_t device, bool online);
    void SetWarning(std::size_t device, const std::string& warning);

    void SetRun(const RunHealth& run);
    void SetHistory(const HistoryHealth& history);

    DeviceHealth Device(std::size_t device) const;
    LineHealth Line(std::size_t line, TimePoint now) const;
    HealthSnapshot Snapshot(TimePoint now) const;
    // The same with only line `line`'s devices (every line is there): what
    // a line's own health messages need, without copying every device of
    // the site at each of its turns.
    HealthSnapshot LineSnapshot(std::size_t line, TimePoint now) const;

private:
    struct LineState {
        LineHealth health;
        BusyWindow window;
        bool removed = false;
    };
    LineHealth LineLocked(std::size_t line, TimePoint now) const;
    // With `only`, that line's devices alone.
    HealthSnapshot SnapshotOf(TimePoint now, std::optional<std::size_t> only) const;
    // Device `device`, given a new version for the change about to be made.
    DeviceHealth& Changing(std::size_t device);

    mutable std::mutex mutex_;
    std::vector<LineState> lines_;
    std::vector<DeviceHealth> devices_;
    std::string site_;
    RunHealth run_;
    HistoryHealth history_;
};

}  // namespace drvhost
