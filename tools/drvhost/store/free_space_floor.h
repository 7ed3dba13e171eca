#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tools/drvhost/config/space_floor.h"
#include "tools/drvhost/store/free_space.h"
#include "tools/drvhost/store/sqlite_statement.h"

struct sqlite3;

namespace drvhost {

// Keeps the history from taking the last of its file system. Pages freed
// inside the file are used again before it grows, so the space the history
// may still write is the file system's free space and the file's free
// pages. When that is below the floor, the oldest records are deleted in
// the transaction that stores the newest, a chunk at a time in the order
// they were stored, until it is a little above the floor again: the file
// then holds its size. The time the kept records start from goes to the
// companions, which delete their own rows stamped before it. Messages for the broker and the newest
// records are never deleted: when nothing older is left, that is said once and the newest are
// stored while the disk has room.
class FreeSpaceFloor {
public:
    using Say = std::function<void(const std::string&)>;

    static constexpr std::int64_t kChunkRecords = 256;
    static constexpr int kMaxChunks = 16;

    struct Settings {
        SpaceFloor floor;
        FreeSpaceProbe probe;  // null: statvfs
        Say say;
        std::int64_t chunkRecords = kChunkRecords;
    };

    // What the floor saw at the last commit.
    struct Status {
        // The file system's free space is below the floor: records are
        // trimmed as the file needs room, until free space is back.
        bool below = false;
        // Every record older than the newest is gone and the floor is not
        // reached: what is left waits for the broker or is the newest.
        bool nothingLeft = false;
        std::uint64_t trimmed = 0;  // records deleted for the floor, since the start
        std::uint64_t freeBytes = 0;
        std::uint64_t floorBytes = 0;
    };

    // `db` holds the history table; `path` is its file.
    FreeSpaceFloor(sqlite3* db, std::string path, Settings settings);
    FreeSpaceFloor(const FreeSpaceFloor&) = delete;
    FreeSpaceFloor& operator=(const FreeSpaceFloor&) = delete;

    // Inside the transaction, once its records are written: below the
    // floor, deletes the oldest records, none of this commit's (their row
    // ids start at `keepFromId`, their times at `keepFromTime`). Returns,
    // when it deleted any, the time the companions' rows are kept from.
    // Throws std::runtime_error to roll back.
    std::optional<std::int64_t> Trim(std::int64_t keepFromId, std::int64_t keepFromTime);
    // After a commit failed for want of space while below the floor, in a
    // transaction of its own, which writes less than one that also stores
    // rows: deletes the oldest records, never the newest one stored, for
    // a 32nd of the floor. Returns the time the companions' rows are kept
    // from when it deleted any. Throws std::runtime_error to roll back.
    std::optional<std::int64_t> MakeRoom();
    // After the transaction: what it deleted counts once it is committed.
    void Settle(bool committed);

    // From any thread.
    Status Now() const;

private:
    std::int64_t FreePages();
    // Deletes the next chunk of oldest records; the first row id kept, or
    // none when nothing before `keepFrom` is left.
    std::optional<std::int64_t> TrimChunk(std::int64_t keepFrom);
    // Chunks until `goalBytes` of pages are free or nothing before
    // `keepFromId` is left (`left` false); the companions' time, as Trim.
    std::optional<std::int64_t> TrimChunks(std::int64_t keepFromId, std::int64_t keepFromTime,
                                           std::uint64_t goalBytes, bool& left);
    void SayOnce(bool& said, const std::string& text);

    sqlite3* db_;
    std::string path_;
    Settings settings_;
    std::int64_t pageBytes_ = 0;
    Statement freePages_, oldest_, cutAt_, remove_, keptTime_;
    std::uint64_t trimming_ = 0;  // by the transaction under way
    bool saidBelow_ = false;      // in this spell below the floor
    bool saidNothingLeft_ = false;
    std::atomic<bool> below_{false};
    std::atomic<bool> nothingLeft_{false};
    std::atomic<std::uint64_t> trimmed_{0};
    std::atomic<std::uint64_t> freeBytes_{0};
    std::atomic<std::uint64_t> floorBytes_{0};
};

}  // namespace drvhost
