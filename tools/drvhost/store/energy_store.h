#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "tools/drvhost/points/energy_totals.h"
#include "tools/drvhost/store/history_store.h"
#include "tools/drvhost/store/sqlite_statement.h"

struct sqlite3;

namespace drvhost {

// Each device's energy counters, in tables energy_counter (one row per
// power member) and energy_device (the last sample's time and the skipped
// seconds) of the history file, written in the transaction that stores the
// cycle's row as the history store's companion: the counters stored always
// belong to the cycles stored, and a restart or a kill goes on from them.
// Staged by the polling threads under the store writer's hand-over lock.
class EnergyStore : public HistoryStore::Companion {
public:
    // Opens the file, creates the tables and reads the stored counters;
    // throws tools::UsageError naming the file.
    explicit EnergyStore(const std::string& path);

    // The counters stored last for the device; empty when none are.
    EnergyTotals Stored(std::uint32_t dataId) const;
    // The device's counters after a completed cycle: written with the next
    // commit.
    void Stage(std::uint32_t dataId, const EnergyTotals& totals) { staged_[dataId] = totals; }

    bool Take() override;
    void Write(sqlite3* db, std::int64_t newestTime) override;
    void Committed() override;

private:
    std::map<std::uint32_t, EnergyTotals> stored_;
    std::map<std::uint32_t, EnergyTotals> staged_;  // by the polling threads
    std::map<std::uint32_t, EnergyTotals> taken_;   // for the writer's transaction
    sqlite3* statementDb_ = nullptr;
    Statement counter_;  // on statementDb_, prepared at their first use
    Statement device_;
};

}  // namespace drvhost
