#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/drvhost/store/history_store.h"
#include "tools/drvhost/store/sqlite_statement.h"
#include "tools/drvhost/store/trim_clock.h"

struct sqlite3;

namespace drvhost {

// One message waiting for the broker.
struct OutboxMessage {
    std::int64_t id = 0;  // its row; ascending in the order of writing
    std::string topic;
    std::string payload;
    int qos = 1;
    bool retain = false;
};

// How much the outbox may hold; what falls out is counted.
struct OutboxLimit {
    std::int64_t rows = 0;        // 0: no limit by rows
    std::int64_t ageSeconds = 0;  // 0: no limit by age
    // Messages that may wait in memory while the file cannot be written (a
    // full disk): past it the oldest staged message goes.
    std::size_t staged = 5000;
};

// The writing side of the outbox table in the history file. Messages are
// staged in memory (by the polling threads, under the store writer's
// hand-over lock) and written in the store writer's transaction with the
// history rows (as the history store's companion), or, before the writer
// runs or after it stopped, in one of their own.
class Outbox : public HistoryStore::Companion {
public:
    // Opens the file and creates the tables; throws tools::UsageError.
    // The age limit goes by a TrimClock: `say` hears, once, that messages
    // stamped ahead of the measured time are met; `clock` null: the system's.
    Outbox(const std::string& path, const OutboxLimit& limit, TrimClock::Say say = nullptr,
           Clock* clock = nullptr);
    ~Outbox() override;
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    void Stage(OutboxMessage message);
    // Remembers, with the staged messages, that a device's discovery config
    // went out on `topic`; an empty topic forgets the device.
    void StageAnnounced(std::uint32_t dataId, std::string topic) {
        announcedStaged_.emplace_back(dataId, std::move(topic));
    }
    // The devices announced, by data id, with their config topic.
    std::map<std::uint32_t, std::string> Announced();
    // Messages staged or taken and not yet written.
    std::size_t Staged() const { return staged_.size() + writing_.size(); }
    // Writes what is staged in a transaction of its own; false when it
    // failed (LastError says why): the messages stay staged. Not while a
    // store writer takes the messages.
    bool WriteNow(std::int64_t now);
    const std::string& LastError() const { return lastError_; }
    // Messages dropped by the limit, and messages written, since the last call.
    std::int64_t TakeDropped();
    std::int64_t TakeWritten();

    // Companion: taken, written inside the history's transaction, and
    // kept after its commit.
    bool Take() override;
    void Write(sqlite3* db, std::int64_t now) override;
    void Committed() override;

    // Counts the commits that wrote messages; the sending side reads it to
    // query the table only when something may be new.
    const std::atomic<std::uint64_t>& Commits() const { return commits_; }

private:
    // The writing statements of one connection, prepared at its first use.
    struct Statements {
        sqlite3* db = nullptr;
        Statement insert;
        Statement trim;
        Statement expire;
        Statement count;
        Statement announce;
        Statement forget;
        Statement begin;
        Statement commit;
    };
    Statements& StatementsFor(sqlite3* db);

    sqlite3* own_ = nullptr;
    Statements ownStatements_;    // on own_
    Statements otherStatements_;  // on the history's connection
    OutboxLimit limit_;
    std::optional<TrimClock> trim_;  // with an age limit only
    // Staged by the polling threads, then taken for the writer's transaction.
    std::vector<OutboxMessage> staged_;
    std::vector<std::pair<std::uint32_t, std::string>> announcedStaged_;
    std::int64_t stagedDropped_ = 0;  // staged ones dropped, not yet taken
    std::vector<OutboxMessage> writing_;
    std::vector<std::pair<std::uint32_t, std::string>> announcedWriting_;
    std::int64_t writingDropped_ = 0;  // dropped ones taken, not yet in the table's count
    std::int64_t droppedInWrite_ = 0;  // by the transaction not yet committed
    std::int64_t countingStaged_ = 0;  // of writingDropped_, counted by the transaction under way
    std::int64_t dropped_ = 0;
    std::int64_t written_ = 0;
    std::string lastError_;
    std::atomic<std::uint64_t> commits_{0};
};

// The sending side: reads the oldest messages and removes acknowledged ones,
// through a connection of its own (the link's thread). Each delete is a
// commit that writes whole pages, so acknowledged rows are deleted together
// at most every `removeEvery`; until then After and Count leave them out,
// and the rest are deleted when the queue goes. A kill may leave up to that
// much acknowledged to be sent again, as QoS 1 allows.
class OutboxQueue {
public:
    static constexpr std::chrono::milliseconds kRemoveEvery{1000};

    explicit OutboxQueue(const std::string& path,
                         std::chrono::steady_clock::duration removeEvery = kRemoveEvery);
    ~OutboxQueue();
    OutboxQueue(const OutboxQueue&) = delete;
    OutboxQueue& operator=(const OutboxQueue&) = delete;

    // Up to `count` messages after row `afterId`, oldest first.
    std::vector<OutboxMessage> After(std::int64_t afterId, std::size_t count);
    // Removes the rows: at once when the last delete is `removeEvery` ago,
    // else with a later call; throws std::runtime_error when the delete
    // failed (the rows are tried again).
    void Remove(const std::vector<std::int64_t>& ids);
    // The messages not yet acknowledged; deletes what is due first.
    std::int64_t Count();
    // Messages the limit dropped since the outbox was created.
    std::int64_t DroppedTotal();
    // Removes a message that can never be sent and counts it as dropped,
    // in one transaction; throws std::runtime_error.
    void Discard(std::int64_t id);

private:
    sqlite3_stmt* Prepared(Statement& slot, const char* sql);
    std::int64_t Single(Statement& slot, const char* sql);
    // Deletes the acknowledged rows in one transaction; throws std::runtime_error.
    void DeleteRemoved();
    bool RemovalDue() const;

    sqlite3* db_ = nullptr;
    std::chrono::steady_clock::duration removeEvery_;
    std::chrono::steady_clock::time_point lastDelete_{};
    std::set<std::int64_t> removed_;  // acknowledged, not yet deleted
    // Prepared at first use, kept for the connection's life.
    Statement after_;
    Statement remove_;
    Statement count_;
    Statement droppedTotal_;
    Statement countDropped_;
    Statement begin_;
    Statement commit_;
};

}  // namespace drvhost
