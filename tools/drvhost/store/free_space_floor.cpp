/*
 * Trims the oldest history records when free disk space and the file's reusable pages together
 * fall below a floor. Trim runs inside the transaction that stores new records, MakeRoom in one of
 * its own; both delete through TrimChunks and return the time from which companions keep their
 * rows. Settle must follow with the transaction's outcome, as only then do the deletions count.
 * The figures Now reports are atomics, readable from other threads, while the statements and the
 * remaining fields belong to the thread running the transactions.
 */
#include "tools/drvhost/store/free_space_floor.h"

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace drvhost {
namespace {

// A step of a statement that gives one integer; none when it gives NULL or
// no row. Throws with SQLite's reason when it fails.
std::optional<std::int64_t> SingleNumber(sqlite3* db, sqlite3_stmt* statement) {
    const int step = sqlite3_step(statement);
    std::optional<std::int64_t> number;
    if (step == SQLITE_ROW && sqlite3_column_type(statement, 0) != SQLITE_NULL) {
        number = sqlite3_column_int64(statement, 0);
    }
    // The step's result is judged only after the reset, so that the statement can be used again
    // even when this throws.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    if (step != SQLITE_ROW && step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    return number;
}

// Cuts to one decimal without rounding: 1,572,864 bytes give 15 tenths, written as 1.5 MiB.
std::string MiB(std::uint64_t bytes) {
    const std::uint64_t tenths = bytes * 10 / (std::uint64_t{1} << 20);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MiB";
}

}  // namespace

FreeSpaceFloor::FreeSpaceFloor(sqlite3* db, std::string path, Settings settings)
    : db_(db), path_(std::move(path)), settings_(std::move(settings)) {
    if (!settings_.probe) settings_.probe = MeasureFileSystem;
    // With an offset of 0 the cut would be the oldest record itself and a chunk would delete
    // nothing.
    if (settings_.chunkRecords < 1) settings_.chunkRecords = 1;
    Statement pageSize = Prepare(db_, "PRAGMA page_size");
    pageBytes_ = SingleNumber(db_, pageSize.get()).value_or(4096);
    freePages_ = Prepare(db_, "PRAGMA freelist_count");
    // By row id, the order of storing, which needs no index of its own.
    oldest_ = Prepare(db_, "SELECT min(id) FROM history");
    cutAt_ = Prepare(db_, "SELECT id FROM history ORDER BY id LIMIT 1 OFFSET ?");
    remove_ = Prepare(db_, "DELETE FROM history WHERE id < ?");
    keptTime_ = Prepare(db_, "SELECT time FROM history WHERE id >= ? ORDER BY id LIMIT 1");
}

std::int64_t FreeSpaceFloor::FreePages() {
    return SingleNumber(db_, freePages_.get()).value_or(0);
}

// Finds the first id to keep and deletes everything before it. With ids 1 to 1000, chunks of 256
// and keepFrom 990, the row at offset 256 has id 257, so 1 to 256 go. When fewer rows remain than
// the offset skips, no row is found and the cut is keepFrom.
std::optional<std::int64_t> FreeSpaceFloor::TrimChunk(std::int64_t keepFrom) {
    const std::optional<std::int64_t> oldest = SingleNumber(db_, oldest_.get());
    if (!oldest || *oldest >= keepFrom) return std::nullopt;
    sqlite3_bind_int64(cutAt_.get(), 1, settings_.chunkRecords);
    std::int64_t cut = SingleNumber(db_, cutAt_.get()).value_or(keepFrom);
    // The offset counts this commit's records too and may land among them; the cut must not pass
    // the first of those.
    if (cut > keepFrom) cut = keepFrom;
    sqlite3_bind_int64(remove_.get(), 1, cut);
    const int step = sqlite3_step(remove_.get());
    sqlite3_reset(remove_.get());
    sqlite3_clear_bindings(remove_.get());
    if (step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    trimming_ += static_cast<std::uint64_t>(sqlite3_changes(db_));
    return cut;
}

std::optional<std::int64_t> FreeSpaceFloor::Trim(std::int64_t keepFromId,
                                                 std::int64_t keepFromTime) {
    trimming_ = 0;
    const std::optional<DiskSpace> disk = settings_.probe(path_);
    // An unmeasurable file system gets floor 0, which turns trimming off for this commit.
    const std::uint64_t floor = disk ? settings_.floor.BytesOf(disk->totalBytes) : 0;
    floorBytes_ = floor;
    if (!disk || floor == 0) {
        below_ = false;
        nothingLeft_ = false;
        return std::nullopt;
    }
    freeBytes_ = disk->availableBytes;
    if (disk->availableBytes >= floor) {
        // Room again: a later spell below the floor is said again.
        below_ = false;
        nothingLeft_ = false;
        saidBelow_ = saidNothingLeft_ = false;
        return std::nullopt;
    }
    const auto page = static_cast<std::uint64_t>(pageBytes_);
    const std::int64_t freeBefore = FreePages();
    // Pages freed by earlier trims are filled before the file grows, so they count as room and
    // spare a new trim at each commit.
    const std::uint64_t usable =
        disk->availableBytes + static_cast<std::uint64_t>(freeBefore) * page;
    if (usable >= floor) return std::nullopt;
    below_ = true;
    SayOnce(saidBelow_, "history: " + MiB(disk->availableBytes) + " free on the file system of " +
                            path_ + ", below the floor of " + MiB(floor) + " (" +
                            settings_.floor.Text() +
                            "): the oldest records are trimmed, with their plot and alarm rows, "
                            "so that the newest are stored");
    // A little above the floor, so that the file holds its size for a while
    // before the next trim.
    bool left = true;
    // For a floor of 3200 MiB with 3150 usable, the goal is 3200 + 100 - 3150 = 150 MiB of newly
    // freed pages. The subtraction cannot wrap, since usable is below the floor here.
    const std::optional<std::int64_t> kept =
        TrimChunks(keepFromId, keepFromTime, floor + floor / 32 - usable, left);
    const bool reached =
        disk->availableBytes + static_cast<std::uint64_t>(FreePages()) * page >= floor;
    // Running out of old records between the floor and the slightly higher goal is no shortage, so
    // both conditions are needed.
    nothingLeft_ = !left && !reached;
    if (nothingLeft_) {
        SayOnce(saidNothingLeft_,
                "history: below the floor with no record older than the newest left to trim; "
                "messages not yet acknowledged by the broker and the plot summaries are kept, "
                "and the newest rows are stored while the disk has room");
    }
    return kept;
}

std::optional<std::int64_t> FreeSpaceFloor::TrimChunks(std::int64_t keepFromId,
                                                       std::int64_t keepFromTime,
                                                       std::uint64_t goalBytes, bool& left) {
    const auto page = static_cast<std::uint64_t>(pageBytes_);
    const std::int64_t freeBefore = FreePages();
    std::optional<std::int64_t> cut;
    left = true;
    // The limit bounds the work added to one transaction: 16 chunks of 256 are at most 4096
    // records. Reaching it leaves `left` true, and the next commit that is still short goes on
    // from there.
    for (int chunk = 0; chunk < kMaxChunks; ++chunk) {
        const std::optional<std::int64_t> next = TrimChunk(keepFromId);
        if (!next) {
            left = false;
            break;
        }
        cut = next;
        if (static_cast<std::uint64_t>(FreePages() - freeBefore) * page >= goalBytes) break;
    }
    if (!cut) return std::nullopt;
    // The companions' rows go by time: before the oldest record kept, and
    // never a row of this commit's records, whatever the clock did.
    sqlite3_bind_int64(keptTime_.get(), 1, *cut);
    // If the clock was set back, the oldest kept record may be stamped 500 and this commit's 480;
    // the smaller, 480, is returned.
    const std::int64_t kept = SingleNumber(db_, keptTime_.get()).value_or(keepFromTime);
    return std::min(kept, keepFromTime);
}

std::optional<std::int64_t> FreeSpaceFloor::MakeRoom() {
    trimming_ = 0;
    const std::optional<DiskSpace> disk = settings_.probe(path_);
    const std::uint64_t floor = disk ? settings_.floor.BytesOf(disk->totalBytes) : 0;
    // A floor of 0 also ends here, as no free space is less than it.
    if (!disk || disk->availableBytes >= floor) return std::nullopt;
    Statement newest = Prepare(db_, "SELECT max(id), max(time) FROM history");
    // The aggregate query gives one row even for an empty table, with NULL as its id, hence the
    // second test.
    if (sqlite3_step(newest.get()) != SQLITE_ROW ||
        sqlite3_column_type(newest.get(), 0) == SQLITE_NULL) {
        return std::nullopt;
    }
    const std::int64_t newestId = sqlite3_column_int64(newest.get(), 0);
    const std::int64_t newestTime = sqlite3_column_int64(newest.get(), 1);
    // Lets go of the read before rows are deleted; both values are already copied.
    newest.reset();
    bool left = true;
    // The newest id is the limit and deletion stops short of it, so that record survives. The goal
    // counts only pages freed by this call, not those free before.
    return TrimChunks(newestId, newestTime, floor / 32, left);
}

// A rollback brings the deleted records back, so their number is dropped rather than added to the
// total.
void FreeSpaceFloor::Settle(bool committed) {
    if (committed) trimmed_ += trimming_;
    trimming_ = 0;
}

// Each value is loaded on its own, so a call made while Trim runs can combine figures of two
// commits.
FreeSpaceFloor::Status FreeSpaceFloor::Now() const {
    Status status;
    status.below = below_.load();
    status.nothingLeft = nothingLeft_.load();
    status.trimmed = trimmed_.load();
    status.freeBytes = freeBytes_.load();
    status.floorBytes = floorBytes_.load();
    return status;
}

// The flag is set even when no callback is given. Trim clears it once the disk alone is back at
// the floor, which lets the next spell be reported.
void FreeSpaceFloor::SayOnce(bool& said, const std::string& text) {
    if (said) return;
    said = true;
    if (settings_.say) settings_.say(text);
}

}  // namespace drvhost
