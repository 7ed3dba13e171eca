/*
 * Stores the numeric values of device cycles for plots: a cycle becomes a raw row and is also
 * summed in memory into its device's open minute. When a cycle of another minute comes, the sums
 * are written as a minute row and merged into the hour's row, and old rows are trimmed. The calls
 * go Stage, Take, Write, Committed. Write changes copies of the device states, which Committed
 * puts in place, so a failed transaction leaves memory as the file is and its cycles ready for
 * another try. At the start the open minutes are summed again from the raw rows.
 */
#include "tools/drvhost/store/plot_series.h"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "tools/common/command_line.h"
#include "tools/drvhost/store/plot_period_values.h"
#include "tools/drvhost/store/plot_schema.h"
#include "tools/drvhost/store/sqlite_statement.h"
#include "tools/drvhost/store/writable_database.h"

namespace drvhost {
namespace {

constexpr int kBusyTimeoutMs = 250;

// Per table (minutes, hours): a device's row of a period and its writing.
constexpr const char* kFindPeriod[] = {
    "SELECT id, list_id, count, vals, counts FROM plot_minutes WHERE data_id = ? AND start = ?",
    "SELECT id, list_id, count, vals, counts FROM plot_hours WHERE data_id = ? AND start = ?"};
constexpr const char* kAddPeriod[] = {
    "INSERT INTO plot_minutes (data_id, start, list_id, count, vals, counts)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
    "INSERT INTO plot_hours (data_id, start, list_id, count, vals, counts)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6)"};
// Numbered like the insert, so that one binding routine in AddPeriod serves both: ?1 is the row's
// id here, ?2 is left out, and ?3 to ?6 mean the same.
constexpr const char* kUpdatePeriod[] = {
    "UPDATE plot_minutes SET list_id = ?3, count = ?4, vals = ?5, counts = ?6 WHERE id = ?1",
    "UPDATE plot_hours SET list_id = ?3, count = ?4, vals = ?5, counts = ?6 WHERE id = ?1"};

constexpr const char* kListMembers = "SELECT members FROM plot_member_list WHERE id = ?";

// A minute or hour goes once all of it is older than the kept span: of one
// device, or of every data id (through the index, by the ids there are).
constexpr const char* kExpireDevice[] = {
    "DELETE FROM plot_minutes WHERE data_id = ?2 AND start <= ?1",
    "DELETE FROM plot_hours WHERE data_id = ?2 AND start <= ?1"};
constexpr const char* kExpireEvery[] = {
    "DELETE FROM plot_minutes WHERE data_id IN (SELECT DISTINCT data_id FROM plot_member)"
    " AND start <= ?1",
    "DELETE FROM plot_hours WHERE data_id IN (SELECT DISTINCT data_id FROM plot_member)"
    " AND start <= ?1"};
// The same for the per-member rows of an older file.
constexpr const char* kExpireOldDevice[] = {
    "DELETE FROM plot_minute WHERE member_id IN (SELECT id FROM plot_member WHERE data_id = ?2)"
    " AND start <= ?1",
    "DELETE FROM plot_hour WHERE member_id IN (SELECT id FROM plot_member WHERE data_id = ?2)"
    " AND start <= ?1"};
constexpr const char* kExpireOldEvery[] = {
    "DELETE FROM plot_minute WHERE member_id IN (SELECT id FROM plot_member) AND start <= ?1",
    "DELETE FROM plot_hour WHERE member_id IN (SELECT id FROM plot_member) AND start <= ?1"};

// The longer of two kept spans, 0 being for ever.
std::int64_t Longest(std::int64_t one, std::int64_t other) {
    // Spans of 3600 and 86400 give 86400; 0 and 86400 give 0, since a plain maximum would cut
    // short what is kept for ever.
    return one == 0 || other == 0 ? 0 : std::max(one, other);
}

void BindBlob(sqlite3_stmt* statement, int column, const std::vector<unsigned char>& blob) {
    // An empty vector's data may be null, which SQLite would store as NULL.
    static const unsigned char kNone = 0;
    // Bound without a copy: the blob must stay unchanged until the statement has been stepped.
    sqlite3_bind_blob(statement, column, blob.empty() ? &kNone : blob.data(),
                      static_cast<int>(blob.size()), SQLITE_STATIC);
}

// The pointers lead into SQLite's own memory and hold until the statement is stepped again, reset
// or finalized; whoever needs the bytes longer must copy them first.
PeriodView ViewAt(sqlite3_stmt* row, int first) {
    PeriodView view;
    view.count = sqlite3_column_int64(row, first);
    view.vals = static_cast<const unsigned char*>(sqlite3_column_blob(row, first + 1));
    view.valsSize = static_cast<std::size_t>(sqlite3_column_bytes(row, first + 1));
    view.counts = static_cast<const unsigned char*>(sqlite3_column_blob(row, first + 2));
    view.countsSize = static_cast<std::size_t>(sqlite3_column_bytes(row, first + 2));
    return view;
}

}  // namespace

// Hours are kept at least as long as minutes, and minutes at least as long as the general span.
// The hour's span is computed from minuteKeep_, which therefore has to be declared before
// hourKeep_.
PlotSeries::PlotSeries(const std::string& path, const Settings& settings)
    : settings_(settings),
      minuteKeep_(Longest(settings.minuteKeepSeconds, settings.keepSeconds)),
      hourKeep_(Longest(settings.hourKeepSeconds, minuteKeep_)) {
    sqlite3* db = OpenWritableDatabase(path, "plots in", kBusyTimeoutMs);
    try {
        // The WAL mode is recorded in the file, so it outlasts this connection, which serves the
        // setup alone and is closed at the end.
        RunSql(db, "PRAGMA journal_mode = WAL");
        CreatePlotTables(db);
        oldRows_ = HasTable(db, "plot_minute") && HasTable(db, "plot_hour");
        Rebuild(db);
        // A general span of 0 means for ever and must stay out of the minimum, where it would win
        // over the raw span.
        const std::int64_t kept = settings_.keepSeconds > 0
                                      ? std::min(settings_.keepSeconds, settings_.rawKeepSeconds)
                                      : settings_.rawKeepSeconds;
        trim_.emplace(settings_.clock, kept, OptionalNumber(db, "SELECT max(time) FROM plot_raw"));
    } catch (const std::runtime_error& error) {
        sqlite3_close(db);
        throw tools::UsageError("cannot use plots in " + path + ": " + error.what());
    }
    sqlite3_close(db);
}

// Restores what a run before had in memory: the ids of known members, the last closed raw row of
// each device, and the sums of its open minute. Write goes by these states, so this has to come
// first.
void PlotSeries::Rebuild(sqlite3* db) {
    Statement members = Prepare(db, "SELECT id, data_id, name FROM plot_member");
    while (sqlite3_step(members.get()) == SQLITE_ROW) {
        const auto dataId = static_cast<std::uint32_t>(sqlite3_column_int64(members.get(), 1));
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(members.get(), 2));
        members_[{dataId, name != nullptr ? name : ""}] = sqlite3_column_int64(members.get(), 0);
    }
    Statement closed = Prepare(db, "SELECT data_id, closed_raw_id FROM plot_device");
    while (sqlite3_step(closed.get()) == SQLITE_ROW) {
        Device& device =
            devices_[static_cast<std::uint32_t>(sqlite3_column_int64(closed.get(), 0))];
        // With no open rows after the closed ones, the last raw row is the closed one itself; the
        // loop over the open rows moves lastRawId on.
        device.closedRawId = device.lastRawId = sqlite3_column_int64(closed.get(), 1);
    }
    Statement raw = Prepare(db, "SELECT DISTINCT data_id FROM plot_raw");
    while (sqlite3_step(raw.get()) == SQLITE_ROW) {
        // Indexing alone adds a default state for a device that has raw rows but no closed minute
        // yet, so the loop below reaches it too; a state already there is left as it is.
        devices_[static_cast<std::uint32_t>(sqlite3_column_int64(raw.get(), 0))];
    }
    // The rows after a device's last closed minute are its open minute.
    Statement open = Prepare(db,
                             "SELECT id, time, vals FROM plot_raw WHERE data_id = ? AND id > ?"
                             " ORDER BY id");
    for (auto& [dataId, device] : devices_) {
        sqlite3_bind_int64(open.get(), 1, dataId);
        sqlite3_bind_int64(open.get(), 2, device.closedRawId);
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(open.get())) == SQLITE_ROW) {
            device.lastRawId = sqlite3_column_int64(open.get(), 0);
            // The open rows share one minute, because Write closes a minute and moves the cursor
            // in the same transaction that adds the first row of another. The value from the last
            // row thus holds for them all.
            device.minute = PeriodStart(sqlite3_column_int64(open.get(), 1), kMinuteSeconds);
            const auto* bytes =
                static_cast<const unsigned char*>(sqlite3_column_blob(open.get(), 2));
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(open.get(), 2));
            for (const PlotValue& value : DecodePlotValues(bytes, size)) {
                device.open[value.memberId].Add(value.value);
            }
        }
        // SQLite refuses new bindings on a statement that is under way, so it is reset before the
        // next device's turn.
        sqlite3_reset(open.get());
        if (step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    }
}

void PlotSeries::Stage(std::uint32_t dataId, std::int64_t time,
                       std::vector<NumericMember> members) {
    // A cycle without numeric members would make a raw row with nothing in it.
    if (members.empty()) return;
    staged_.push_back({dataId, time, std::move(members)});
}

// Appends instead of replacing: cycles of a transaction that failed are still in taken_ and stay
// ahead of the newer ones. The result is true for such leftovers too, even when nothing new was
// staged.
bool PlotSeries::Take() {
    taken_.insert(taken_.end(), std::make_move_iterator(staged_.begin()),
                  std::make_move_iterator(staged_.end()));
    staged_.clear();
    return !taken_.empty();
}

// Prepared statements belong to one connection, so a different handle discards the whole set.
// Within a transaction the handle stays the same, and pointers fetched earlier remain good.
PlotSeries::Statements& PlotSeries::StatementsFor(sqlite3* db) {
    if (statements_.db != db) {
        statements_ = Statements{};
        statements_.db = db;
    }
    return statements_;
}

// Looks among the committed ids, then among those of this transaction, then in the table. New ids
// stay in newMembers_ until Committed, since a rollback takes their rows away and a remembered id
// would then point to no member.
std::int64_t PlotSeries::MemberId(sqlite3* db, const MemberKey& key) {
    if (const auto committed = members_.find(key); committed != members_.end()) {
        return committed->second;
    }
    if (const auto fresh = newMembers_.find(key); fresh != newMembers_.end()) {
        return fresh->second;
    }
    // A member seen for the first time: its row goes with the transaction.
    Statements& statements = StatementsFor(db);
    // Insert and lookup go together: when the row exists already, nothing is inserted and the last
    // insert id would tell nothing about it.
    sqlite3_stmt* add = PreparedOnce(db, statements.addMember,
                                     "INSERT INTO plot_member (data_id, name) VALUES (?, ?)"
                                     " ON CONFLICT (data_id, name) DO NOTHING");
    sqlite3_stmt* find = PreparedOnce(db, statements.findMember,
                                      "SELECT id FROM plot_member WHERE data_id = ? AND name = ?");
    for (sqlite3_stmt* statement : {add, find}) {
        sqlite3_bind_int64(statement, 1, key.first);
        sqlite3_bind_text(statement, 2, key.second.data(), static_cast<int>(key.second.size()),
                          SQLITE_STATIC);
    }
    StepDone(db, add);
    const int step = sqlite3_step(find);
    // Read before the reset, which ends the row. If there was no row, the value is dropped by the
    // throw below.
    const std::int64_t id = sqlite3_column_int64(find, 0);
    sqlite3_reset(find);
    if (step != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
    newMembers_[key] = id;
    return id;
}

std::vector<PlotValue> PlotSeries::Values(sqlite3* db, const Cycle& cycle) {
    std::vector<PlotValue> values;
    values.reserve(cycle.members.size());
    for (const NumericMember& member : cycle.members) {
        const std::int64_t id = MemberId(db, {cycle.dataId, member.name});
        // Narrowed to the float that the raw row stores. Write sums these same floats, so the sums
        // that Rebuild makes from the rows match those of a run without a restart.
        values.push_back({id, static_cast<float>(member.value)});
    }
    return values;
}

// Gives the ids in stored order, which is the order of the summaries in a period row's blobs. An
// id with no row gives an empty list, not an error.
std::vector<std::int64_t> PlotSeries::ListMembers(sqlite3* db, std::int64_t listId) {
    sqlite3_stmt* select = PreparedOnce(db, StatementsFor(db).listMembers, kListMembers);
    sqlite3_bind_int64(select, 1, listId);
    const int step = sqlite3_step(select);
    std::vector<std::int64_t> ids;
    if (step == SQLITE_ROW) {
        ids = DecodeMemberList(static_cast<const unsigned char*>(sqlite3_column_blob(select, 0)),
                               static_cast<std::size_t>(sqlite3_column_bytes(select, 0)));
    }
    sqlite3_reset(select);
    if (step != SQLITE_ROW && step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    return ids;
}

// Finds the list or adds it, so rows with the same members share one. The blob is compared byte by
// byte, so order matters: AddPeriod passes ids ascending from a map, and members 3 and 7 come as
// the same 8 bytes each time.
std::int64_t PlotSeries::ListId(sqlite3* db, std::uint32_t dataId,
                                const std::vector<std::int64_t>& ids) {
    Statements& statements = StatementsFor(db);
    const std::vector<unsigned char> blob = EncodeMemberList(ids);
    sqlite3_stmt* find =
        PreparedOnce(db, statements.findList,
                     "SELECT id FROM plot_member_list WHERE data_id = ? AND members = ?");
    sqlite3_bind_int64(find, 1, dataId);
    BindBlob(find, 2, blob);
    const int step = sqlite3_step(find);
    const std::int64_t found = sqlite3_column_int64(find, 0);
    sqlite3_reset(find);
    if (step == SQLITE_ROW) return found;
    if (step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_stmt* add = PreparedOnce(
        db, statements.addList, "INSERT INTO plot_member_list (data_id, members) VALUES (?, ?)");
    sqlite3_bind_int64(add, 1, dataId);
    BindBlob(add, 2, blob);
    StepDone(db, add);
    // Read straight after the insert, before another one on this connection replaces it.
    return sqlite3_last_insert_rowid(db);
}

// Merges the summaries into the device's row for the period, or makes that row; table 0 is
// minutes, 1 is hours. The earlier sums come from `held` when it is for the same start, else from
// the stored row. A stored row is met when an hour goes on after a restart, or when a cycle's time
// goes back to a closed minute.
void PlotSeries::AddPeriod(sqlite3* db, std::size_t table, std::uint32_t dataId, std::int64_t start,
                           const std::map<std::int64_t, PlotSummary>& summaries, HeldRow* held) {
    Statements& statements = StatementsFor(db);
    sqlite3_stmt* find = PreparedOnce(db, statements.findPeriod[table], kFindPeriod[table]);
    // All prepared at once, so a connection's statements are all there
    // after its first closed minute.
    sqlite3_stmt* add = PreparedOnce(db, statements.addPeriod[table], kAddPeriod[table]);
    sqlite3_stmt* update = PreparedOnce(db, statements.updatePeriod[table], kUpdatePeriod[table]);
    PreparedOnce(db, statements.listMembers, kListMembers);
    std::int64_t rowId = 0;
    std::map<std::int64_t, PlotSummary> merged;
    const bool known = held != nullptr && held->held && held->start == start;
    if (known) {
        rowId = held->rowId;
        merged = held->sums;
    }
    sqlite3_bind_int64(find, 1, dataId);
    sqlite3_bind_int64(find, 2, start);
    // With held sums the query is skipped, and SQLITE_DONE stands for no stored row to merge. This
    // saves decoding the hour's row at each closed minute, and the sums do not pass through the
    // stored floats again.
    const int step = known ? SQLITE_DONE : sqlite3_step(find);
    if (step == SQLITE_ROW) {
        rowId = sqlite3_column_int64(find, 0);
        const std::int64_t listId = sqlite3_column_int64(find, 1);
        const PeriodView view = ViewAt(find, 2);
        // Read before the list is, which runs another statement.
        const std::vector<unsigned char> vals(view.vals, view.vals + view.valsSize);
        const std::vector<unsigned char> counts(view.counts, view.counts + view.countsSize);
        sqlite3_reset(find);
        const std::vector<std::int64_t> ids = ListMembers(db, listId);
        const PeriodView stored{view.count, vals.data(), vals.size(), counts.data(), counts.size()};
        const std::vector<PlotSummary> old = DecodePeriod(stored, ids.size());
        // Position k in the list names the member of summary k. Merging by id lets the old and the
        // new members differ: the row ends up with those of both.
        for (std::size_t k = 0; k < ids.size(); ++k) merged[ids[k]].Merge(old[k]);
    } else {
        sqlite3_reset(find);
        if (step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    }
    for (const auto& [memberId, summary] : summaries) merged[memberId].Merge(summary);
    std::vector<std::int64_t> ids;
    std::vector<PlotSummary> values;
    for (const auto& [memberId, summary] : merged) {
        // Summaries without a cycle, as decoding gives for members missing from a short blob, have
        // no mean to encode. Ids and values skip them together and stay parallel.
        if (summary.count == 0) continue;
        ids.push_back(memberId);
        values.push_back(summary);
    }
    const PeriodBlobs blobs = EncodePeriod(values);
    const std::int64_t listId = ListId(db, dataId, ids);
    const auto put = [&](sqlite3_stmt* write) {
        // Parameter 1 is the row's id in the update but the data id in the insert, which alone
        // takes the start as parameter 2.
        sqlite3_bind_int64(write, 1, write == update ? rowId : dataId);
        if (write == add) sqlite3_bind_int64(write, 2, start);
        sqlite3_bind_int64(write, 3, listId);
        sqlite3_bind_int64(write, 4, blobs.count);
        BindBlob(write, 5, blobs.vals);
        BindBlob(write, 6, blobs.counts);
        StepDone(db, write);
    };
    if (rowId != 0) put(update);
    // A held row that a trim has taken since is made again.
    if (rowId == 0 || sqlite3_changes(db) == 0) {
        put(add);
        rowId = sqlite3_last_insert_rowid(db);
    }
    // `held` is part of the device copy in written_, so after a rollback it is discarded with that
    // copy.
    if (held != nullptr) {
        held->held = true;
        held->start = start;
        held->rowId = rowId;
        held->sums = std::move(merged);
    }
}

// Writes the open sums to the minute and the hour and moves the device's cursor. It needs a
// non-empty open minute, and has to run before the next cycle's raw row is added: lastRawId must
// still be the last row of the minute being closed.
void PlotSeries::CloseMinute(sqlite3* db, std::uint32_t dataId, Device& device) {
    AddPeriod(db, 0, dataId, device.minute, device.open, nullptr);
    AddPeriod(db, 1, dataId, PeriodStart(device.minute, kHourSeconds), device.open, &device.hour);
    device.closedRawId = device.lastRawId;
    // Goes into the same transaction as the two period rows. Apart from them, a restart could sum
    // the same raw rows twice or miss them.
    sqlite3_stmt* cursor =
        PreparedOnce(db, StatementsFor(db).cursor,
                     "INSERT INTO plot_device (data_id, closed_raw_id) VALUES (?, ?)"
                     " ON CONFLICT (data_id) DO UPDATE SET closed_raw_id = excluded.closed_raw_id");
    sqlite3_bind_int64(cursor, 1, dataId);
    sqlite3_bind_int64(cursor, 2, device.closedRawId);
    StepDone(db, cursor);
    // Empty sums are the sign that no minute is open; device.minute keeps its old value until
    // Write sets it again.
    device.open.clear();
}

void PlotSeries::Trim(sqlite3* db, std::uint32_t dataId, std::int64_t closedRawId, std::int64_t now,
                      bool everyDevice) {
    constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::min();
    // With no general span the cut is the smallest number, and no time lies before it.
    const std::int64_t keepCut = settings_.keepSeconds > 0 ? now - settings_.keepSeconds : kNever;
    // The later cut wins, so the shorter span rules: at 100000, with spans of 3600 and 7200, the
    // cuts are 96400 and 92800, and raw rows before 96400 may go.
    const std::int64_t rawCut = std::max(keepCut, now - settings_.rawKeepSeconds);
    // Each minute the device's own rows, through the indexes; once an hour
    // those of every data id, of devices gone from the site too. A raw row of
    // another device's open minute stays until the kept span has passed it.
    Statements& statements = StatementsFor(db);
    if (everyDevice) {
        // A device without a closed minute has no cursor; coalesce makes it 0, below the ids in
        // use, so its rows wait for the general span. A NULL there would not match either, but the
        // rule would be hidden.
        sqlite3_stmt* raw =
            PreparedOnce(db, statements.trimEvery,
                         "DELETE FROM plot_raw WHERE time < ?1 AND (time < ?2 OR id <="
                         " coalesce((SELECT closed_raw_id FROM plot_device d"
                         " WHERE d.data_id = plot_raw.data_id), 0))");
        sqlite3_bind_int64(raw, 1, rawCut);
        sqlite3_bind_int64(raw, 2, keepCut);
        StepDone(db, raw);
    } else {
        // The bound on the id spares the open minute, whose rows Rebuild needs after a restart,
        // however old they are.
        sqlite3_stmt* raw =
            PreparedOnce(db, statements.trimDevice,
                         "DELETE FROM plot_raw WHERE data_id = ? AND time < ? AND id <= ?");
        sqlite3_bind_int64(raw, 1, dataId);
        sqlite3_bind_int64(raw, 2, rawCut);
        sqlite3_bind_int64(raw, 3, closedRawId);
        StepDone(db, raw);
    }
    const std::int64_t periods[] = {kMinuteSeconds, kHourSeconds};
    const std::int64_t kept[] = {minuteKeep_, hourKeep_};
    for (std::size_t k = 0; k < 2; ++k) {
        if (kept[k] == 0) continue;
        // A period goes by its end, so its length is taken off too. At 10000 with 3600 kept,
        // minutes starting up to 6340 go: the one at 6300 ends at 6360, before 6400, while the one
        // at 6360 reaches past it and stays.
        const std::int64_t cut = now - kept[k] - periods[k];
        std::vector<sqlite3_stmt*> expires;
        expires.push_back(everyDevice
                              ? PreparedOnce(db, statements.expireEvery[k], kExpireEvery[k])
                              : PreparedOnce(db, statements.expireDevice[k], kExpireDevice[k]));
        // Prepared only when the file has both old tables; a statement on a missing table would
        // fail and stop the whole write.
        if (oldRows_) {
            expires.push_back(
                everyDevice ? PreparedOnce(db, statements.expireOldEvery[k], kExpireOldEvery[k])
                            : PreparedOnce(db, statements.expireOldDevice[k], kExpireOldDevice[k]));
        }
        for (sqlite3_stmt* expire : expires) {
            sqlite3_bind_int64(expire, 1, cut);
            // The statements for every device have no second parameter to bind.
            if (!everyDevice) sqlite3_bind_int64(expire, 2, dataId);
            StepDone(db, expire);
        }
    }
}

// Writes the taken cycles in their order, closing and trimming on the way. It neither begins nor
// commits the transaction and leaves taken_ as it is; what it learns stays in written_ and
// newMembers_ until Committed.
void PlotSeries::Write(sqlite3* db, std::int64_t newestTime) {
    // Anything still here comes from a try that was not committed, and must not be built upon.
    newMembers_.clear();
    written_.clear();
    if (taken_.empty()) return;
    const std::optional<std::int64_t> trimAt = trim_->At(newestTime);
    sqlite3_stmt* insert =
        PreparedOnce(db, StatementsFor(db).insert,
                     "INSERT INTO plot_raw (data_id, time, vals) VALUES (?, ?, ?)");
    for (const Cycle& cycle : taken_) {
        auto state = written_.find(cycle.dataId);
        if (state == written_.end()) {
            // The first cycle of a device copies its committed state; later ones in this
            // transaction go on with the copy.
            state = written_.emplace(cycle.dataId, devices_[cycle.dataId]).first;
        }
        Device& device = state->second;
        const std::int64_t minute = PeriodStart(cycle.time, kMinuteSeconds);
        // Cycles at 119 and 121 belong to the minutes 60 and 120, so the second closes the first's
        // minute before its own row is added. An earlier minute closes the open one as well, and
        // AddPeriod merges what then comes twice.
        if (!device.open.empty() && minute != device.minute) {
            const bool newHour =
                PeriodStart(minute, kHourSeconds) != PeriodStart(device.minute, kHourSeconds);
            CloseMinute(db, cycle.dataId, device);
            // The trim for every device costs more, so it runs when the closed minute was the last
            // of its hour, as from 10:59 to 11:00.
            if (trimAt) Trim(db, cycle.dataId, device.closedRawId, *trimAt, newHour);
        }
        const std::vector<PlotValue> values = Values(db, cycle);
        const std::vector<unsigned char> blob = EncodePlotValues(values);
        sqlite3_bind_int64(insert, 1, cycle.dataId);
        sqlite3_bind_int64(insert, 2, cycle.time);
        sqlite3_bind_blob(insert, 3, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
        StepDone(db, insert);
        // Kept for CloseMinute, which makes it the cursor when this minute ends.
        device.lastRawId = sqlite3_last_insert_rowid(db);
        device.minute = minute;
        for (const PlotValue& value : values) device.open[value.memberId].Add(value.value);
    }
}

// To be called once the transaction is in the file: it makes the written states and member ids the
// current ones and lets go of the cycles. Without this call after a failure, the next Write starts
// again from the old states with the same cycles.
void PlotSeries::Committed() {
    for (auto& [dataId, device] : written_) devices_[dataId] = std::move(device);
    members_.insert(newMembers_.begin(), newMembers_.end());
    newMembers_.clear();
    written_.clear();
    taken_.clear();
}

// Drops the device's first taken cycle unless it is later than `time`, and returns how many went,
// 0 or 1. Staged cycles are not looked at.
std::size_t PlotSeries::DropWith(std::uint32_t dataId, std::int64_t time) {
    const auto cycle = std::find_if(taken_.begin(), taken_.end(),
                                    [&](const Cycle& taken) { return taken.dataId == dataId; });
    if (cycle == taken_.end() || cycle->time > time) return 0;
    taken_.erase(cycle);
    return 1;
}

// Removes closed raw rows before `time` and leaves minutes and hours alone. The join passes over
// devices without a cursor, and the test on the id keeps the open minutes, so Rebuild still finds
// what it needs.
void PlotSeries::TrimBefore(sqlite3* db, std::int64_t time) {
    // Device by device, through the index on data id and time.
    const Statement trim =
        Prepare(db,
                "DELETE FROM plot_raw WHERE id IN (SELECT r.id FROM plot_device d JOIN plot_raw r"
                " ON r.data_id = d.data_id AND r.time < ? WHERE r.id <= d.closed_raw_id)");
    sqlite3_bind_int64(trim.get(), 1, time);
    StepDone(db, trim.get());
}

}  // namespace drvhost
