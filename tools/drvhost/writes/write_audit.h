#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "tools/drvhost/store/history_store.h"
#include "tools/drvhost/store/sqlite_statement.h"
#include "tools/drvhost/writes/write_ask.h"

struct sqlite3;

namespace drvhost {

// The writing side of table write_audit in the history file: a row for every
// write request, refused ones too, written in the history's transaction as
// its companion. A row is staged under a key of its own and staged again as
// its outcome changes; a commit writes the latest state of each. Staged
// under the store writer's hand-over lock.
class WriteAudit : public HistoryStore::Companion {
public:
    // Opens the file and creates the table; rows a run left "pending" (it
    // ended between a request's frame and its answer) become "unknown".
    // Rows older than `keepSeconds` before the newest record go as the
    // history's do; 0 keeps every row. Throws tools::UsageError naming the
    // file.
    explicit WriteAudit(const std::string& path, std::int64_t keepSeconds = 0);

    // With the hand-over lock held: a key no row has yet, and a row's state.
    std::int64_t NewKey() { return ++lastKey_; }
    void Stage(std::int64_t key, std::uint32_t dataId, AuditRow row);
    // Rows staged or taken and not yet committed.
    std::size_t Staged() const { return staged_.size() + taken_.size(); }
    // Rows found pending when the file was opened.
    std::int64_t MarkedUnknown() const { return markedUnknown_; }

    bool Take() override;
    void Write(sqlite3* db, std::int64_t newestTime) override;
    void Committed() override;

private:
    struct Entry {
        std::uint32_t dataId;
        AuditRow row;
    };

    std::int64_t keepSeconds_;
    std::int64_t trimmedAt_ = 0;  // newest time of the last trim, seconds
    std::int64_t lastKey_ = 0;
    std::int64_t markedUnknown_ = 0;
    std::map<std::int64_t, Entry> staged_;  // by key; the latest state wins
    std::map<std::int64_t, Entry> taken_;
    sqlite3* statementsDb_ = nullptr;
    Statement insert_;
    Statement expire_;
};

// The text of a row's values in the table: the words, comma-separated.
std::string AuditValuesText(const std::vector<std::uint16_t>& values);

}  // namespace drvhost
