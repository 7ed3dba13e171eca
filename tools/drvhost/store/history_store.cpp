#include "tools/drvhost/store/history_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "tools/common/command_line.h"
#include "tools/drvhost/store/sqlite_statement.h"
#include "tools/drvhost/store/writable_database.h"

namespace drvhost {
namespace {

// Runs a statement to its end; throws with SQLite's reason otherwise.
void StepToEnd(sqlite3* db, sqlite3_stmt* statement) {
    const int step = sqlite3_step(statement);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    if (step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
}

}  // namespace

HistoryStore::HistoryStore(const std::string& path, const Settings& settings)
    : path_(path), settings_(settings) {
    db_ = OpenWritableDatabase(path, "history", settings_.busyTimeoutMs);
    try {
        Execute(
            "CREATE TABLE IF NOT EXISTS history ("
            " id INTEGER PRIMARY KEY AUTOINCREMENT,"
            " data_id INTEGER NOT NULL,"
            " time INTEGER NOT NULL,"
            " record BLOB NOT NULL)");
        Execute("CREATE INDEX IF NOT EXISTS history_by_data_id ON history (data_id, id)");
        // A record is saved every cycle. With a write-ahead log and no sync
        // at each commit, a commit is one append to the log instead of
        // several writes and syncs that took milliseconds: every committed
        // record survives the host being stopped, killed or crashing; only a
        // crash of the system itself may lose those since the log was last
        // synced, at a checkpoint.
        Execute("PRAGMA journal_mode = WAL");
        Execute("PRAGMA synchronous = NORMAL");
        wal_.emplace(db_, settings_.walBytes, settings_.clock);
        insert_ =
            Prepare(db_, "INSERT INTO history (data_id, time, record) VALUES (?, ?, ?)").release();
        // IMMEDIATE takes the write lock at once, waiting up to the busy
        // timeout, so that a busy database fails here and not halfway.
        begin_ = Prepare(db_, "BEGIN IMMEDIATE").release();
        commit_ = Prepare(db_, "COMMIT").release();
        rollback_ = Prepare(db_, "ROLLBACK").release();
        const SpaceFloor& floor = settings_.freeSpaceFloor;
        if (floor.kind != SpaceFloor::Kind::kBytes || floor.bytes != 0) {
            floor_.emplace(db_, path,
                           FreeSpaceFloor::Settings{floor, settings_.freeSpace, settings_.say,
                                                    FreeSpaceFloor::kChunkRecords});
        }
        if (settings_.keepSeconds > 0) {
            // Expiry runs with every commit; the index keeps it from reading
            // the whole table each time.
            Execute("CREATE INDEX IF NOT EXISTS history_by_time ON history (time)");
            expire_ = Prepare(db_, "DELETE FROM history WHERE time < ?").release();
            // Through the index on time.
            trim_.emplace(settings_.clock, settings_.keepSeconds,
                          OptionalNumber(db_, "SELECT max(time) FROM history"), "history",
                          settings_.say);
        }
    } catch (const std::runtime_error& error) {
        for (sqlite3_stmt* statement : {insert_, expire_, begin_, commit_, rollback_}) {
            sqlite3_finalize(statement);
        }
        floor_.reset();
        wal_.reset();
        sqlite3_close(db_);
        throw tools::UsageError("cannot use history " + path + ": " + error.what());
    }
}

HistoryStore::~HistoryStore() {
    for (sqlite3_stmt* statement : {insert_, expire_, begin_, commit_, rollback_}) {
        sqlite3_finalize(statement);
    }
    floor_.reset();
    wal_.reset();
    // A companion may still hold statements prepared on this connection: it
    // closes once they are finalised.
    sqlite3_close_v2(db_);
}

void HistoryStore::Execute(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message != nullptr ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        throw std::runtime_error(text);
    }
}

void HistoryStore::CommitPending(std::int64_t now) {
    full_ = false;
    StepToEnd(db_, begin_);
    try {
        std::int64_t firstId = 0;  // of this commit's records
        for (const Row& row : pending_) {
            sqlite3_bind_int64(insert_, 1, row.dataId);
            sqlite3_bind_int64(insert_, 2, row.time);
            // An empty vector may have no data: bind an empty blob, not NULL.
            static const unsigned char kNothing = 0;
            const unsigned char* bytes = row.bytes.empty() ? &kNothing : row.bytes.data();
            sqlite3_bind_blob(insert_, 3, bytes, static_cast<int>(row.bytes.size()), SQLITE_STATIC);
            StepToEnd(db_, insert_);
            if (firstId == 0) firstId = sqlite3_last_insert_rowid(db_);
        }
        const std::int64_t newest = pending_.empty() ? now : pending_.back().time;
        const std::optional<std::int64_t> trimAt =
            trim_ && !pending_.empty() ? trim_->At(newest) : std::nullopt;
        if (trimAt) {
            sqlite3_bind_int64(expire_, 1, *trimAt - settings_.keepSeconds);
            StepToEnd(db_, expire_);
        }
        // The records of this commit are the newest: the floor keeps them.
        std::optional<std::int64_t> keptFrom;
        if (floor_ && !pending_.empty()) {
            const auto first = std::min_element(
                pending_.begin(), pending_.end(),
                [](const Row& left, const Row& right) { return left.time < right.time; });
            keptFrom = floor_->Trim(firstId, first->time);
        }
        // Before the companions write, so that none of this commit's rows goes.
        if (keptFrom) {
            for (Companion* companion : companions_) companion->TrimBefore(db_, *keptFrom);
        }
        for (Companion* companion : companions_) companion->Write(db_, newest);
        StepToEnd(db_, commit_);
    } catch (const std::runtime_error&) {
        full_ = sqlite3_errcode(db_) == SQLITE_FULL;
        sqlite3_step(rollback_);
        sqlite3_reset(rollback_);
        throw;
    }
}

void HistoryStore::MakeRoom() {
    // Copies the log into the file where it can, so that the log may start
    // again inside the space it has.
    sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    try {
        StepToEnd(db_, begin_);
        try {
            const std::optional<std::int64_t> keptFrom = floor_->MakeRoom();
            if (keptFrom) {
                for (Companion* companion : companions_) companion->TrimBefore(db_, *keptFrom);
            }
            StepToEnd(db_, commit_);
        } catch (const std::runtime_error&) {
            sqlite3_step(rollback_);
            sqlite3_reset(rollback_);
            throw;
        }
    } catch (const std::runtime_error&) {
        floor_->Settle(false);
        return;
    }
    floor_->Settle(true);
    sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

void HistoryStore::Queue(std::uint32_t dataId, std::int64_t time,
                         std::vector<unsigned char> bytes) {
    pending_.push_back(Row{dataId, time, std::move(bytes)});
}

bool HistoryStore::Take() {
    bool waiting = !pending_.empty();
    for (Companion* companion : companions_) waiting = companion->Take() || waiting;
    return waiting;
}

bool HistoryStore::Write(std::int64_t now) {
    try {
        CommitPending(now);
    } catch (const std::runtime_error& error) {
        lastError_ = error.what();
        if (!floor_) return false;
        floor_->Settle(false);
        // The disk is full below the floor (another file took the space): a
        // transaction that only trims writes less, and frees pages for the
        // next commit.
        if (full_) MakeRoom();
        return false;
    }
    if (floor_) floor_->Settle(true);
    // After the commit, by the thread that writes: the rows are stored
    // whatever the checkpoint meets.
    wal_->AfterCommit();
    return true;
}

void HistoryStore::Settle(bool committed) {
    if (!committed) {
        DropOldest();
        return;
    }
    pending_.clear();
    droppingSaid_ = false;
    for (Companion* companion : companions_) companion->Committed();
}

bool HistoryStore::Save(std::uint32_t dataId, std::int64_t time, const unsigned char* data,
                        std::size_t length) {
    Queue(dataId, time, std::vector<unsigned char>(data, data + length));
    Take();
    const bool committed = Write(time);
    Settle(committed);
    return committed;
}

void HistoryStore::DropOldest() {
    // The oldest make room: memory stays bounded however long the disk is full.
    while (pending_.size() > std::max<std::size_t>(settings_.maxWaiting, 1)) {
        const Row& oldest = pending_.front();
        for (Companion* companion : companions_) {
            droppedWith_ += companion->DropWith(oldest.dataId, oldest.time);
        }
        pending_.pop_front();
        ++dropped_;
        if (!droppingSaid_ && settings_.say) {
            settings_.say("history: " + std::to_string(pending_.size()) +
                          " records wait for the file, the most that may: the oldest are dropped, "
                          "with their plot and alarm rows, until it can be written (" +
                          lastError_ + ")");
        }
        droppingSaid_ = true;
    }
}

std::size_t HistoryStore::Finish() {
    Take();
    if (pending_.empty()) return 0;
    if (Write(pending_.back().time)) {
        Settle(true);
        return 0;
    }
    const std::size_t dropped = pending_.size();
    pending_.clear();
    return dropped;
}

std::optional<HistoryStore::Record> HistoryStore::Newest(std::uint32_t dataId) {
    try {
        Statement select = Prepare(
            db_, "SELECT time, record FROM history WHERE data_id = ? ORDER BY id DESC LIMIT 1");
        sqlite3_bind_int64(select.get(), 1, dataId);
        const int step = sqlite3_step(select.get());
        if (step == SQLITE_DONE) return std::nullopt;
        if (step != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db_));
        Record record;
        record.time = sqlite3_column_int64(select.get(), 0);
        const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(select.get(), 1));
        const int size = sqlite3_column_bytes(select.get(), 1);
        if (blob != nullptr && size > 0) record.bytes.assign(blob, blob + size);
        return record;
    } catch (const std::runtime_error& error) {
        throw tools::UsageError("cannot read history " + path_ + ": " + error.what());
    }
}

}  // namespace drvhost
