/*
 * Keeps outgoing messages in an SQLite table until they are sent. The writing side gathers
 * messages in memory, moves them to a batch, inserts the batch inside a transaction and forgets it
 * once that has committed; after a rollback the same batch is written again, so its counters are
 * settled only on commit. That transaction is either the caller's, on another connection, or one
 * it runs itself. The reading side has its own connection, fetches rows in id order and deletes
 * acknowledged ones in groups. Both add what they give up to one stored drop count.
 */
#include "tools/drvhost/store/outbox.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "tools/common/command_line.h"
#include "tools/drvhost/store/sqlite_statement.h"
#include "tools/drvhost/store/writable_database.h"

namespace drvhost {
namespace {

constexpr int kBusyTimeoutMs = 250;

// For statements that return no rows: SQLITE_ROW counts as a failure here. The reset comes before
// the check, so that a failed statement can be run again too. Bindings stay in place, so callers
// bind each parameter anew before the next step.
void Step(sqlite3* db, sqlite3_stmt* statement) {
    const int step = sqlite3_step(statement);
    sqlite3_reset(statement);
    if (step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
}

void Execute(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message != nullptr ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        throw std::runtime_error(text);
    }
}

// Resets a query when it goes, so that the connection holds no read
// snapshot of the table between calls.
class ResetWhenDone {
public:
    explicit ResetWhenDone(sqlite3_stmt* statement) : statement_(statement) {}
    ~ResetWhenDone() { sqlite3_reset(statement_); }
    ResetWhenDone(const ResetWhenDone&) = delete;
    ResetWhenDone& operator=(const ResetWhenDone&) = delete;

private:
    sqlite3_stmt* statement_;
};

sqlite3* Open(const std::string& path) {
    sqlite3* db = OpenWritableDatabase(path, "outbox in", kBusyTimeoutMs);
    // As the history's own connection: with the write-ahead log a commit
    // survives the process being killed without a sync each time.
    sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    return db;
}

}  // namespace

Outbox::Outbox(const std::string& path, const OutboxLimit& limit, TrimClock::Say say, Clock* clock)
    : own_(Open(path)), limit_(limit) {
    try {
        Execute(own_, "PRAGMA journal_mode = WAL");
        Execute(own_,
                "CREATE TABLE IF NOT EXISTS outbox ("
                " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                " time INTEGER NOT NULL,"
                " topic TEXT NOT NULL,"
                " payload BLOB NOT NULL,"
                " qos INTEGER NOT NULL,"
                " retain INTEGER NOT NULL)");
        Execute(own_, "CREATE INDEX IF NOT EXISTS outbox_by_time ON outbox (time)");
        Execute(own_,
                "CREATE TABLE IF NOT EXISTS outbox_dropped ("
                " one INTEGER PRIMARY KEY CHECK (one = 1), count INTEGER NOT NULL)");
        // The key and its CHECK allow a single row. OR IGNORE leaves an existing one alone, so the
        // count goes on from earlier runs.
        Execute(own_, "INSERT OR IGNORE INTO outbox_dropped (one, count) VALUES (1, 0)");
        // The discovery configs this file's runs published, so that a device
        // taken out of the site can be withdrawn.
        Execute(own_,
                "CREATE TABLE IF NOT EXISTS announced ("
                " data_id INTEGER PRIMARY KEY, topic TEXT NOT NULL)");
        // Without an age limit trim_ stays empty, and Write then expires nothing by time.
        if (limit_.ageSeconds > 0) {
            trim_.emplace(clock, limit_.ageSeconds,
                          OptionalNumber(own_, "SELECT max(time) FROM outbox"), "outbox",
                          std::move(say));
        }
    } catch (const std::runtime_error& error) {
        // The destructor does not run when a constructor throws, so the connection is closed here.
        sqlite3_close(own_);
        throw tools::UsageError("cannot use outbox in " + path + ": " + error.what());
    }
}

Outbox::~Outbox() {
    // Finalised before their connections close: the history's connection
    // may close before or after this.
    ownStatements_ = Statements{};
    otherStatements_ = Statements{};
    sqlite3_close(own_);
}

// A statement works only on the connection it was prepared on, so the own connection and the
// caller's have separate sets. When another foreign connection comes, the set of the former one is
// dropped and starts empty.
Outbox::Statements& Outbox::StatementsFor(sqlite3* db) {
    Statements& statements = db == own_ ? ownStatements_ : otherStatements_;
    if (statements.db != db) {
        statements = Statements{};
        statements.db = db;
    }
    return statements;
}

// With a limit of 3, a fourth message pushes out the first and 3 remain. The drop goes into two
// counters: dropped_ is what TakeDropped hands out, stagedDropped_ travels with the batch until
// Write adds it to the stored count. A limit of 0 means no bound.
void Outbox::Stage(OutboxMessage message) {
    staged_.push_back(std::move(message));
    if (limit_.staged == 0 || staged_.size() <= limit_.staged) return;
    // The oldest make room: memory stays bounded however long the file
    // cannot be written; counted as the limit's other drops are.
    staged_.erase(staged_.begin());
    ++dropped_;
    ++stagedDropped_;
}

bool Outbox::Take() {
    // Appended, not assigned: after a failed Write the former batch is still here and has to go
    // first.
    writing_.insert(writing_.end(), std::make_move_iterator(staged_.begin()),
                    std::make_move_iterator(staged_.end()));
    staged_.clear();
    announcedWriting_.insert(announcedWriting_.end(),
                             std::make_move_iterator(announcedStaged_.begin()),
                             std::make_move_iterator(announcedStaged_.end()));
    announcedStaged_.clear();
    writingDropped_ += stagedDropped_;
    stagedDropped_ = 0;
    // The bound holds again for the joined batch: with a limit of 100, 80 left over and 50 new
    // make 130, so the oldest 30 go and both counters rise by 30. Announcements are not bounded.
    if (limit_.staged != 0 && writing_.size() > limit_.staged) {
        const auto excess = static_cast<std::ptrdiff_t>(writing_.size() - limit_.staged);
        writing_.erase(writing_.begin(), writing_.begin() + excess);
        dropped_ += excess;
        writingDropped_ += excess;
    }
    return !writing_.empty() || !announcedWriting_.empty();
}

// Runs inside a transaction that the caller has begun; an exception leaves the rollback to the
// caller. The batch itself is not changed, so the call can be repeated with the same rows.
void Outbox::Write(sqlite3* db, std::int64_t now) {
    // Counts of an attempt that was rolled back do not stand. They are cleared before the early
    // return too, so that Committed adds nothing for an empty batch.
    droppedInWrite_ = 0;
    countingStaged_ = 0;
    if (writing_.empty() && announcedWriting_.empty()) return;
    Statements& statements = StatementsFor(db);
    for (const auto& [dataId, topic] : announcedWriting_) {
        // An empty topic stands for a withdrawn device: its row goes. Entries run in the order
        // they were staged, so the last one for a data id decides.
        if (topic.empty()) {
            sqlite3_stmt* forget =
                PreparedOnce(db, statements.forget, "DELETE FROM announced WHERE data_id = ?");
            sqlite3_bind_int64(forget, 1, dataId);
            Step(db, forget);
        } else {
            sqlite3_stmt* announce =
                PreparedOnce(db, statements.announce,
                             "INSERT OR REPLACE INTO announced (data_id, topic) VALUES (?, ?)");
            sqlite3_bind_int64(announce, 1, dataId);
            sqlite3_bind_text(announce, 2, topic.data(), static_cast<int>(topic.size()),
                              SQLITE_STATIC);
            Step(db, announce);
        }
    }
    sqlite3_stmt* insert = PreparedOnce(
        db, statements.insert,
        "INSERT INTO outbox (time, topic, payload, qos, retain) VALUES (?, ?, ?, ?, ?)");
    for (const OutboxMessage& message : writing_) {
        // All rows of a batch get the time of this write, not of their staging, so the age limit
        // counts from here.
        sqlite3_bind_int64(insert, 1, now);
        sqlite3_bind_text(insert, 2, message.topic.data(), static_cast<int>(message.topic.size()),
                          SQLITE_STATIC);
        // SQLITE_STATIC makes no copy: the bytes must stay where they are until the step is done,
        // and the batch holds them that long.
        sqlite3_bind_blob(insert, 3, message.payload.data(),
                          static_cast<int>(message.payload.size()), SQLITE_STATIC);
        sqlite3_bind_int(insert, 4, message.qos);
        sqlite3_bind_int(insert, 5, message.retain ? 1 : 0);
        Step(db, insert);
    }
    // The oldest make room: a site that is cut off keeps its newest data.
    if (limit_.rows > 0) {
        // LIMIT -1 means no limit, and the offset skips the newest rows. With a limit of 1000 and
        // 1003 rows, the subquery yields the 3 lowest ids.
        sqlite3_stmt* trim = PreparedOnce(db, statements.trim,
                                          "DELETE FROM outbox WHERE id IN (SELECT id FROM outbox"
                                          " ORDER BY id DESC LIMIT -1 OFFSET ?)");
        sqlite3_bind_int64(trim, 1, limit_.rows);
        Step(db, trim);
        // Holds the rows of the statement just finished, so it is read before another one changes
        // the table.
        droppedInWrite_ += sqlite3_changes(db);
    }
    const std::optional<std::int64_t> trimAt = trim_ ? trim_->At(now) : std::nullopt;
    if (trimAt) {
        sqlite3_stmt* expire =
            PreparedOnce(db, statements.expire, "DELETE FROM outbox WHERE time < ?");
        // With a trim time of 10000 and an age of 3600, rows stamped before 6400 go; one stamped
        // exactly 6400 stays.
        sqlite3_bind_int64(expire, 1, *trimAt - limit_.ageSeconds);
        Step(db, expire);
        droppedInWrite_ += sqlite3_changes(db);
    }
    // Remembers how many earlier drops this transaction stores. They leave writingDropped_ only in
    // Committed, so a rollback leaves them to be counted by the next attempt.
    countingStaged_ = writingDropped_;
    if (droppedInWrite_ + countingStaged_ > 0) {
        sqlite3_stmt* count = PreparedOnce(
            db, statements.count, "UPDATE outbox_dropped SET count = count + ? WHERE one = 1");
        sqlite3_bind_int64(count, 1, droppedInWrite_ + countingStaged_);
        Step(db, count);
    }
}

void Outbox::Committed() {
    if (!writing_.empty()) ++commits_;
    written_ += static_cast<std::int64_t>(writing_.size());
    writing_.clear();
    announcedWriting_.clear();
    // Only the rows deleted from the table are added: drops in memory went into dropped_ when they
    // happened.
    dropped_ += droppedInWrite_;
    droppedInWrite_ = 0;
    // Subtracted rather than set to 0, so that any drops added since the Write stay for the next
    // one.
    writingDropped_ -= countingStaged_;
    countingStaged_ = 0;
}

bool Outbox::WriteNow(std::int64_t now) {
    if (!Take()) return true;
    Statements& statements = StatementsFor(own_);
    try {
        // Outside the inner try: when BEGIN fails there is no transaction to roll back.
        Step(own_, PreparedOnce(own_, statements.begin, "BEGIN IMMEDIATE"));
        try {
            Write(own_, now);
            Step(own_, PreparedOnce(own_, statements.commit, "COMMIT"));
        } catch (const std::runtime_error&) {
            sqlite3_exec(own_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    } catch (const std::runtime_error& error) {
        lastError_ = error.what();
        // The batch stays in memory, and the next Take puts newer messages behind it.
        return false;
    }
    Committed();
    return true;
}

std::map<std::uint32_t, std::string> Outbox::Announced() {
    const Statement select = Prepare(own_, "SELECT data_id, topic FROM announced");
    std::map<std::uint32_t, std::string> announced;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
        // SQLite's pointer holds only until the next step, so the text is copied into the map at
        // once.
        const auto* topic = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 1));
        announced[static_cast<std::uint32_t>(sqlite3_column_int64(select.get(), 0))] =
            topic != nullptr ? topic : "";
    }
    if (step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(own_));
    return announced;
}

std::int64_t Outbox::TakeDropped() {
    const std::int64_t dropped = dropped_;
    dropped_ = 0;
    return dropped;
}

std::int64_t Outbox::TakeWritten() {
    const std::int64_t written = written_;
    written_ = 0;
    return written;
}

// Creates no tables: the Outbox constructor must have run on this file before the first query
// here.
OutboxQueue::OutboxQueue(const std::string& path, std::chrono::steady_clock::duration removeEvery)
    : db_(Open(path)), removeEvery_(removeEvery) {}

OutboxQueue::~OutboxQueue() {
    try {
        DeleteRemoved();
    } catch (const std::runtime_error&) {
        // Sent again by the next run, as QoS 1 allows.
    }
    // sqlite3_close refuses a connection that still has statements, so all of them are finalised
    // first.
    after_.reset();
    remove_.reset();
    count_.reset();
    droppedTotal_.reset();
    countDropped_.reset();
    begin_.reset();
    commit_.reset();
    sqlite3_close(db_);
}

sqlite3_stmt* OutboxQueue::Prepared(Statement& slot, const char* sql) {
    return PreparedOnce(db_, slot, sql);
}

std::int64_t OutboxQueue::Single(Statement& slot, const char* sql) {
    sqlite3_stmt* select = Prepared(slot, sql);
    // Resets on every way out, the exception included; the returned value is read before that.
    const ResetWhenDone done(select);
    if (sqlite3_step(select) != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db_));
    return sqlite3_column_int64(select, 0);
}

std::vector<OutboxMessage> OutboxQueue::After(std::int64_t afterId, std::size_t count) {
    // Rows acknowledged and not yet deleted would take the places of others
    // (after a new connection, which reads from the oldest): deleted first.
    if (!removed_.empty() && *removed_.rbegin() > afterId) DeleteRemoved();
    sqlite3_stmt* select = Prepared(after_,
                                    "SELECT id, topic, payload, qos, retain FROM outbox"
                                    " WHERE id > ? ORDER BY id LIMIT ?");
    const ResetWhenDone done(select);
    sqlite3_bind_int64(select, 1, afterId);
    sqlite3_bind_int64(select, 2, static_cast<sqlite3_int64>(count));
    std::vector<OutboxMessage> messages;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(select)) == SQLITE_ROW) {
        OutboxMessage message;
        message.id = sqlite3_column_int64(select, 0);
        // Its bytes as stored: a damaged row's topic may hold a NUL, or be
        // an empty blob, whose text SQLite gives as a null pointer.
        const auto* topic = reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
        // The length is asked for after the text, since fetching the text may convert the value
        // and change its size.
        message.topic.assign(topic != nullptr ? topic : "",
                             static_cast<std::size_t>(sqlite3_column_bytes(select, 1)));
        const auto* payload = static_cast<const char*>(sqlite3_column_blob(select, 2));
        message.payload.assign(payload != nullptr ? payload : "",
                               static_cast<std::size_t>(sqlite3_column_bytes(select, 2)));
        message.qos = sqlite3_column_int(select, 3);
        message.retain = sqlite3_column_int(select, 4) != 0;
        messages.push_back(std::move(message));
    }
    if (step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    return messages;
}

// Acknowledged ids gather in memory so that one transaction deletes many. The set holds an id once
// even when it is acknowledged twice, which Count relies on. If the deletion throws, the ids stay
// for the next try.
void OutboxQueue::Remove(const std::vector<std::int64_t>& ids) {
    removed_.insert(ids.begin(), ids.end());
    if (RemovalDue()) DeleteRemoved();
}

bool OutboxQueue::RemovalDue() const {
    // The steady clock keeps the interval right when the system time is changed.
    return !removed_.empty() && std::chrono::steady_clock::now() - lastDelete_ >= removeEvery_;
}

void OutboxQueue::DeleteRemoved() {
    if (removed_.empty()) return;
    // Prepared before BEGIN, so that a failure to prepare leaves no transaction open.
    sqlite3_stmt* remove = Prepared(remove_, "DELETE FROM outbox WHERE id = ?");
    Step(db_, Prepared(begin_, "BEGIN IMMEDIATE"));
    try {
        // An id whose row the outbox's limits already took matches nothing, which is no error.
        for (const std::int64_t id : removed_) {
            sqlite3_bind_int64(remove, 1, id);
            Step(db_, remove);
        }
        Step(db_, Prepared(commit_, "COMMIT"));
    } catch (const std::runtime_error&) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    removed_.clear();
    lastDelete_ = std::chrono::steady_clock::now();
}

// Gives up one message: the deletion and the stored drop count share a transaction, so that
// neither is kept without the other.
void OutboxQueue::Discard(std::int64_t id) {
    sqlite3_stmt* remove = Prepared(remove_, "DELETE FROM outbox WHERE id = ?");
    sqlite3_stmt* count =
        Prepared(countDropped_, "UPDATE outbox_dropped SET count = count + 1 WHERE one = 1");
    Step(db_, Prepared(begin_, "BEGIN IMMEDIATE"));
    try {
        sqlite3_bind_int64(remove, 1, id);
        Step(db_, remove);
        Step(db_, count);
        Step(db_, Prepared(commit_, "COMMIT"));
    } catch (const std::runtime_error&) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

std::int64_t OutboxQueue::Count() {
    if (RemovalDue()) DeleteRemoved();
    // Less the acknowledged rows not yet deleted; should the outbox's limit
    // have taken some of them, low by those until they are.
    return std::max<std::int64_t>(0, Single(count_, "SELECT COUNT(*) FROM outbox") -
                                         static_cast<std::int64_t>(removed_.size()));
}

// The stored total, over all runs on this file and from both sides, unlike TakeDropped, which
// starts again at each call.
std::int64_t OutboxQueue::DroppedTotal() {
    return Single(droppedTotal_, "SELECT count FROM outbox_dropped WHERE one = 1");
}

}  // namespace drvhost
