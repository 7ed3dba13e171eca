#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/fake_line.h"
#include "tools/drvhost/store/alarm_log.h"
#include "tools/drvhost/store/history_store.h"
#include "tools/drvhost/store/plot_series.h"

namespace e2e {

constexpr std::int64_t kDay = 86400;

// A clock that keeps time: the monotonic clock runs on as far as the wall
// clock goes forward; set back, only the wall clock moves.
inline void KeepTime(FakeClock& clock, std::int64_t wall) {
    if (wall > clock.wall) clock.now += std::chrono::seconds(wall - clock.wall);
    clock.wall = wall;
}

// How a test's HistoryWriter is set up.
struct WriterOptions {
    std::int64_t keepSeconds = 0;
    std::int64_t rawKeepSeconds = std::int64_t{2} * 3600;
    std::int64_t minuteKeepSeconds = drvhost::PlotSeries::Settings{}.minuteKeepSeconds;
    std::int64_t hourKeepSeconds = drvhost::PlotSeries::Settings{}.hourKeepSeconds;
    int busyTimeoutMs = 250;
    FakeClock* clock = nullptr;  // none: one that keeps time with the cycles
    std::size_t maxWaiting = drvhost::HistoryStore::kDefaultMaxWaiting;
    drvhost::TrimClock::Say say;  // what the history's trimming says
    drvhost::SpaceFloor freeSpaceFloor;
    drvhost::FreeSpaceProbe freeSpace;  // none: statvfs
};

// The run's side of a history file: the store with the plot series and the
// alarm log as its companions, created (and re-created, as at a restart) by
// the test. Without a clock of the test's, each cycle's time is the time
// of a clock that keeps time (KeepTime).
struct HistoryWriter {
    explicit HistoryWriter(const std::string& path, std::int64_t keepSeconds = 0,
                           std::int64_t rawKeepSeconds = std::int64_t{2} * 3600,
                           int busyTimeoutMs = 250)
        : HistoryWriter(path, Options(keepSeconds, rawKeepSeconds, busyTimeoutMs)) {}
    HistoryWriter(const std::string& path, const WriterOptions& options)
        : clock(options.clock != nullptr ? *options.clock : ownClock),
          keepsTime(options.clock == nullptr),
          history(path, StoreSettings(options, &clock)),
          plots(path, PlotSettings(options, &clock)),
          alarms(path, options.keepSeconds, &clock) {
        history.AddCompanion(&plots);
        history.AddCompanion(&alarms);
    }

    // One completed cycle of the device with these numeric members.
    bool Cycle(std::uint32_t dataId, std::int64_t time,
               std::vector<drvhost::NumericMember> members) {
        if (keepsTime) KeepTime(clock, time);
        plots.Stage(dataId, time, std::move(members));
        const unsigned char record[] = {1, 2, 3};
        return history.Save(dataId, time, record, sizeof record);
    }

    static WriterOptions Options(std::int64_t keepSeconds, std::int64_t rawKeepSeconds,
                                 int busyTimeoutMs) {
        WriterOptions options;
        options.keepSeconds = keepSeconds;
        options.rawKeepSeconds = rawKeepSeconds;
        options.busyTimeoutMs = busyTimeoutMs;
        return options;
    }

    static drvhost::PlotSeries::Settings PlotSettings(const WriterOptions& options,
                                                      drvhost::Clock* clock) {
        drvhost::PlotSeries::Settings settings;
        settings.keepSeconds = options.keepSeconds;
        settings.rawKeepSeconds = options.rawKeepSeconds;
        settings.clock = clock;
        settings.minuteKeepSeconds = options.minuteKeepSeconds;
        settings.hourKeepSeconds = options.hourKeepSeconds;
        return settings;
    }

    static drvhost::HistoryStore::Settings StoreSettings(const WriterOptions& options,
                                                         drvhost::Clock* clock) {
        drvhost::HistoryStore::Settings settings;
        settings.keepSeconds = options.keepSeconds;
        settings.busyTimeoutMs = options.busyTimeoutMs;
        settings.maxWaiting = options.maxWaiting;
        settings.clock = clock;
        settings.say = options.say;
        settings.freeSpaceFloor = options.freeSpaceFloor;
        settings.freeSpace = options.freeSpace;
        return settings;
    }

    FakeClock ownClock;
    FakeClock& clock;
    const bool keepsTime;
    drvhost::HistoryStore history;
    drvhost::PlotSeries plots;
    drvhost::AlarmLog alarms;
};

// One integer a query gives, read through a connection of the test's own
// (for the tables' rows themselves); throws when the query gives no row.
inline std::int64_t QueryNumber(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    const bool found = statement != nullptr && sqlite3_step(statement) == SQLITE_ROW;
    const std::int64_t number = found ? sqlite3_column_int64(statement, 0) : 0;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    if (!found) throw std::runtime_error("no row: " + sql);
    return number;
}

}  // namespace e2e
