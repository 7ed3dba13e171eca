#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "tools/drvhost/store/free_space_floor.h"
#include "tools/drvhost/store/trim_clock.h"
#include "tools/drvhost/store/wal_bound.h"

struct sqlite3;
struct sqlite3_stmt;

namespace drvhost {

// Device history in an SQLite file: one row per record with its data id and
// time (seconds since the epoch). Records are queued and every queued record
// is committed in one transaction, oldest first, so that a record that met a
// database locked by another process is stored with the next one instead of
// being lost, up to a bound.
class HistoryStore {
public:
    struct Record {
        std::int64_t time = 0;
        std::vector<unsigned char> bytes;
    };

    // Records that may wait in memory for the database (a full disk, a
    // lock) unless told otherwise; about 5.4 KB each with this device.
    static constexpr std::size_t kDefaultMaxWaiting = 1000;

    struct Settings {
        // How long a save waits for a lock held by another process.
        int busyTimeoutMs = 250;
        // Rows older than this many seconds before the time trimming goes by
        // (trim_clock.h) are deleted in the transaction that stores a
        // record; 0 keeps every row.
        std::int64_t keepSeconds = 0;
        // Past this many records waiting after a failed commit the oldest
        // is dropped, with what the companions staged with it, and counted.
        std::size_t maxWaiting = kDefaultMaxWaiting;
        // Monotonic and wall time for trimming; null: the system's.
        Clock* clock = nullptr;
        // Hears, once, that rows stamped ahead of the measured time are met.
        TrimClock::Say say;
        // The write-ahead log stays below this many bytes (wal_bound.h).
        std::int64_t walBytes = WalBound::kDefaultBytes;
        // The free space left on the file system (free_space_floor.h); a
        // floor of 0 bytes trims nothing for it. `freeSpace` null: statvfs.
        SpaceFloor freeSpaceFloor;
        FreeSpaceProbe freeSpace;
    };

    // Writes its own rows in the transaction that stores the records, so
    // that both are stored or neither is. Rows are staged (by the line
    // threads, under the store writer's hand-over lock), taken for the next
    // transaction (under that lock), written (by the writer alone, without
    // it) and settled (under it again). Write may run again for the same
    // rows after a rollback: a companion keeps what it wrote in memory only
    // once Committed is called.
    class Companion {
    public:
        virtual ~Companion() = default;
        // What was staged goes with the next Write; true when something
        // waits to be written.
        virtual bool Take() { return false; }
        virtual void Write(sqlite3* db, std::int64_t newestTime) = 0;  // throws to roll back
        virtual void Committed() = 0;
        // The device's oldest waiting record, stamped `time`, was dropped:
        // what was staged with it goes too. Returns how many rows went.
        virtual std::size_t DropWith(std::uint32_t /*dataId*/, std::int64_t /*time*/) { return 0; }
        // In the transaction, before Write: the oldest records were trimmed
        // for the free-space floor, and those kept start at `time`; the
        // companion's rows that go with records stamped before it go too.
        virtual void TrimBefore(sqlite3* /*db*/, std::int64_t /*time*/) {}
    };

    // Opens or creates the file; throws tools::UsageError naming it.
    explicit HistoryStore(const std::string& path) : HistoryStore(path, Settings{}) {}
    HistoryStore(const std::string& path, const Settings& settings);
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Queues the record and commits everything queued: Queue, Take, Write
    // and Settle in one. False when the commit failed (LastError() says
    // why): the records stay queued.
    bool Save(std::uint32_t dataId, std::int64_t time, const unsigned char* data,
              std::size_t length);

    // The steps of a commit, for a writer that holds a lock over the memory
    // steps and not over the file's. Queue and Take change memory only;
    // Take is true when records or companions' rows wait to be written.
    void Queue(std::uint32_t dataId, std::int64_t time, std::vector<unsigned char> bytes);
    bool Take();
    // One transaction of everything taken; `now` stamps the companions' rows
    // when no record waits. False when it failed: nothing was kept.
    bool Write(std::int64_t now);
    // After Write: what it committed is forgotten, or, after a failure, the
    // oldest records past the bound are dropped with their companions' rows.
    void Settle(bool committed);
    // Companions write in the order they were added.
    void AddCompanion(Companion* companion) { companions_.push_back(companion); }
    std::size_t Pending() const { return pending_.size(); }
    // Records dropped because too many waited, since the store opened, and
    // the companions' rows dropped with them.
    std::uint64_t Dropped() const { return dropped_; }
    std::uint64_t DroppedWith() const { return droppedWith_; }
    const std::string& LastError() const { return lastError_; }
    // The checkpoints of the write-ahead log.
    const WalBound& Wal() const { return *wal_; }
    // What the free-space floor saw at the last commit; from any thread.
    FreeSpaceFloor::Status Floor() const {
        return floor_ ? floor_->Now() : FreeSpaceFloor::Status{};
    }
    // Tries once more to commit what is queued, then gives it up; returns
    // how many records were given up.
    std::size_t Finish();

    // The record stored last for this data id. Throws tools::UsageError
    // naming the file when it cannot be read (a damaged file).
    std::optional<Record> Newest(std::uint32_t dataId);

private:
    struct Row {
        std::uint32_t dataId;
        std::int64_t time;
        std::vector<unsigned char> bytes;
    };

    void Execute(const char* sql);
    void CommitPending(std::int64_t now);
    void DropOldest();
    // After a commit that found the disk full: trims for the floor alone.
    void MakeRoom();

    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* expire_ = nullptr;  // null when every row is kept
    sqlite3_stmt* begin_ = nullptr;
    sqlite3_stmt* commit_ = nullptr;
    sqlite3_stmt* rollback_ = nullptr;
    std::string path_;
    Settings settings_;
    std::optional<TrimClock> trim_;  // with keepSeconds only
    std::optional<WalBound> wal_;
    std::optional<FreeSpaceFloor> floor_;  // unless the floor is 0 bytes
    std::deque<Row> pending_;
    std::uint64_t dropped_ = 0;
    std::uint64_t droppedWith_ = 0;
    bool droppingSaid_ = false;  // since the last commit
    bool full_ = false;          // the last commit failed for want of space
    std::string lastError_;
    std::vector<Companion*> companions_;
};

}  // namespace drvhost
