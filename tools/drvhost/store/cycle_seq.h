#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "tools/drvhost/store/history_store.h"
#include "tools/drvhost/store/sqlite_statement.h"

struct sqlite3;

namespace drvhost {

// Each device's last cycle sequence number, in table cycle_seq(data_id,
// seq) of the history file, written in the transaction that stores the
// cycle's row as the history store's companion, so that the numbers go on
// rising across restarts. Staged by the polling threads under the store
// writer's hand-over lock.
class CycleSeq : public HistoryStore::Companion {
public:
    // Opens the file, creates the table and reads the stored numbers;
    // throws tools::UsageError naming the file.
    explicit CycleSeq(const std::string& path);

    // The number stored last for the device; 0 when none is.
    std::uint64_t Last(std::uint32_t dataId) const;
    // The device's cycle `seq` completed: written with the next commit.
    void Stage(std::uint32_t dataId, std::uint64_t seq) { staged_[dataId] = seq; }

    bool Take() override;
    void Write(sqlite3* db, std::int64_t newestTime) override;
    void Committed() override;

private:
    std::map<std::uint32_t, std::uint64_t> stored_;
    std::map<std::uint32_t, std::uint64_t> staged_;  // by the polling threads
    std::map<std::uint32_t, std::uint64_t> taken_;   // for the writer's transaction
    sqlite3* statementDb_ = nullptr;
    Statement upsert_;  // on statementDb_, prepared at its first use
};

}  // namespace drvhost
