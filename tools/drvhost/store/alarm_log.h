#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/drvhost/store/history_store.h"
#include "tools/drvhost/store/sqlite_statement.h"
#include "tools/drvhost/store/trim_clock.h"

struct sqlite3;

namespace drvhost {

// One alarm raised or cleared, with the arguments of the device's call.
struct AlarmEntry {
    std::uint32_t dataId = 0;
    std::int64_t time = 0;  // seconds since the epoch
    bool raised = false;
    int level = 0;
    std::string a, b, c, d;
    int seq = 0;
};

// The writing side of table alarm_log(id, data_id, time, raised, level, a,
// b, c, d, seq) in the history file: changes are staged and written in the
// transaction that stores the next history row, as the history store's
// companion, and rows older than the kept span go with it. Staged by the
// polling threads under the store writer's hand-over lock.
class AlarmLog : public HistoryStore::Companion {
public:
    // Opens the file and creates the table; throws tools::UsageError.
    // keepSeconds 0 keeps every row.
    // `clock`: monotonic and wall time for trimming (trim_clock.h); null: the system's.
    AlarmLog(const std::string& path, std::int64_t keepSeconds, Clock* clock = nullptr);

    void Stage(AlarmEntry entry) { staged_.push_back(std::move(entry)); }
    // Changes staged or taken and not yet committed.
    std::size_t Staged() const { return staged_.size() + taken_.size(); }

    bool Take() override;
    void Write(sqlite3* db, std::int64_t newestTime) override;
    void Committed() override;
    std::size_t DropWith(std::uint32_t dataId, std::int64_t time) override;
    void TrimBefore(sqlite3* db, std::int64_t time) override;

private:
    // The statements below are prepared on `db` from now on.
    void UseConnection(sqlite3* db);

    std::int64_t keepSeconds_;
    std::optional<TrimClock> trim_;   // with keepSeconds only
    std::vector<AlarmEntry> staged_;  // by the polling threads
    std::vector<AlarmEntry> taken_;   // for the writer's transaction
    // On the history's connection, prepared at their first use.
    sqlite3* statementsDb_ = nullptr;
    Statement insert_;
    Statement expire_;
    Statement trimBefore_;
    std::int64_t trimmedAt_ = 0;  // newest time of the last trim committed
    std::int64_t trimming_ = 0;   // of the transaction under way; 0: none
};

}  // namespace drvhost
