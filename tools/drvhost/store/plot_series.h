#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/drvhost/config/retention_defaults.h"
#include "tools/drvhost/store/history_store.h"
#include "tools/drvhost/store/numeric_members.h"
#include "tools/drvhost/store/plot_values.h"
#include "tools/drvhost/store/sqlite_statement.h"
#include "tools/drvhost/store/trim_clock.h"

struct sqlite3;

namespace drvhost {

// The writing side of the plot tables (plot_schema.h). Each completed cycle's
// numeric members are staged and written in the transaction that stores the
// cycle's history row, as the history store's companion: one raw row per
// cycle. The minute a device is in is summed in memory and its row (and the
// hour's) is written by the cycle that starts the next minute; at start the
// open minutes are summed again from their raw rows, so a restart loses
// nothing. Staged by the polling threads under the store writer's hand-over
// lock; written by the writer, on statements prepared once.
class PlotSeries : public HistoryStore::Companion {
public:
    struct Settings {
        // The records' kept span: raw rows never outlive it, minute and hour
        // rows never go before it. 0: the records are all kept.
        std::int64_t keepSeconds = 0;
        // Raw rows are kept this long (or keepSeconds when shorter).
        std::int64_t rawKeepSeconds = std::int64_t{2} * 3600;
        // Monotonic and wall time for trimming (trim_clock.h); null: the system's.
        Clock* clock = nullptr;
        // Minute and hour rows older than these before the newest cycle are
        // deleted, hours never before minutes; 0 keeps them all.
        std::int64_t minuteKeepSeconds = kDefaultPlotMinuteDays * kRetentionDaySeconds;
        std::int64_t hourKeepSeconds = kDefaultPlotHourDays * kRetentionDaySeconds;
    };

    // Opens the file, creates the tables and sums the open minutes again;
    // throws tools::UsageError naming the file.
    PlotSeries(const std::string& path, const Settings& settings);

    // A completed cycle's members, written with the next commit.
    void Stage(std::uint32_t dataId, std::int64_t time, std::vector<NumericMember> members);
    // Cycles staged or taken and not yet committed.
    std::size_t Staged() const { return staged_.size() + taken_.size(); }

    bool Take() override;
    void Write(sqlite3* db, std::int64_t newestTime) override;
    void Committed() override;
    std::size_t DropWith(std::uint32_t dataId, std::int64_t time) override;
    // Raw rows of closed minutes only: an open minute is summed from its own.
    void TrimBefore(sqlite3* db, std::int64_t time) override;

private:
    struct Cycle {
        std::uint32_t dataId;
        std::int64_t time;
        std::vector<NumericMember> members;
    };
    // A period row as last written, its sums unrounded: each minute adds to
    // its hour, and the stored floats are rounded once from these instead of
    // again at every minute.
    struct HeldRow {
        bool held = false;
        std::int64_t start = 0;
        std::int64_t rowId = 0;
        std::map<std::int64_t, PlotSummary> sums;  // by member id
    };
    struct Device {
        std::int64_t minute = 0;  // start of the open minute, when `open` holds any
        std::map<std::int64_t, PlotSummary> open;  // by member id
        HeldRow hour;
        std::int64_t closedRawId = 0;
        std::int64_t lastRawId = 0;
    };
    using MemberKey = std::pair<std::uint32_t, std::string>;
    // The writing statements of the history's connection, prepared at
    // their first use.
    struct Statements {
        sqlite3* db = nullptr;
        Statement insert, addMember, findMember, cursor;
        Statement findList, addList, listMembers;
        Statement trimDevice, trimEvery;
        // minutes, hours
        std::array<Statement, 2> findPeriod, addPeriod, updatePeriod;
        std::array<Statement, 2> expireDevice, expireEvery, expireOldDevice, expireOldEvery;
    };
    Statements& StatementsFor(sqlite3* db);

    void Rebuild(sqlite3* db);
    // The member's id, its row added when it has none.
    std::int64_t MemberId(sqlite3* db, const MemberKey& key);
    std::vector<PlotValue> Values(sqlite3* db, const Cycle& cycle);
    void CloseMinute(sqlite3* db, std::uint32_t dataId, Device& device);
    // Adds the summaries to the device's row of the period (0: the minute,
    // 1: the hour) that starts at `start`, or makes the row: a clock set
    // back may close the same minute twice, and each minute adds to its hour.
    // `held`, when given, is the row as this writer last left it.
    void AddPeriod(sqlite3* db, std::size_t table, std::uint32_t dataId, std::int64_t start,
                   const std::map<std::int64_t, PlotSummary>& summaries, HeldRow* held);
    std::int64_t ListId(sqlite3* db, std::uint32_t dataId, const std::vector<std::int64_t>& ids);
    std::vector<std::int64_t> ListMembers(sqlite3* db, std::int64_t listId);
    void Trim(sqlite3* db, std::uint32_t dataId, std::int64_t closedRawId, std::int64_t now,
              bool everyDevice);

    Settings settings_;
    std::int64_t minuteKeep_ = 0;  // as trimmed: never shorter than the records'
    std::int64_t hourKeep_ = 0;
    bool oldRows_ = false;  // the file has the per-member minute and hour tables
    std::optional<TrimClock> trim_;
    std::vector<Cycle> staged_;  // by the polling threads
    std::vector<Cycle> taken_;   // for the writer's transaction
    Statements statements_;
    std::map<MemberKey, std::int64_t> members_;     // committed ids
    std::map<MemberKey, std::int64_t> newMembers_;  // ids of the transaction under way
    std::map<std::uint32_t, Device> devices_;       // as committed
    std::map<std::uint32_t, Device> written_;       // as the transaction under way leaves them
};

}  // namespace drvhost
