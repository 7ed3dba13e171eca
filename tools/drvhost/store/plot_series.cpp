#include "tools/drvhost/store/plot_series.h"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "tools/common/command_line.h"
#include "tools/drvhost/store/plot_schema.h"
#include "tools/drvhost/store/sqlite_statement.h"
#include "tools/drvhost/store/writable_database.h"

namespace drvhost {
namespace {

constexpr int kBusyTimeoutMs = 250;

// Adds a closed period's summary to the row of its member and start, or
// makes the row: a clock set back may close the same minute twice.
constexpr const char* kAddMinute =
    "INSERT INTO plot_minute (member_id, start, low, high, total, count)"
    " VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (member_id, start) DO UPDATE SET"
    " low = min(low, excluded.low), high = max(high, excluded.high),"
    " total = total + excluded.total, count = count + excluded.count";
constexpr const char* kAddHour =
    "INSERT INTO plot_hour (member_id, start, low, high, total, count)"
    " VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (member_id, start) DO UPDATE SET"
    " low = min(low, excluded.low), high = max(high, excluded.high),"
    " total = total + excluded.total, count = count + excluded.count";

// A minute or hour goes once all of it is older than the kept span: of one
// device, or of every data id.
constexpr const char* kExpireDevice[] = {
    "DELETE FROM plot_minute WHERE member_id IN (SELECT id FROM plot_member WHERE data_id = ?2)"
    " AND start <= ?1",
    "DELETE FROM plot_hour WHERE member_id IN (SELECT id FROM plot_member WHERE data_id = ?2)"
    " AND start <= ?1"};
constexpr const char* kExpireEvery[] = {
    "DELETE FROM plot_minute WHERE member_id IN (SELECT id FROM plot_member) AND start <= ?1",
    "DELETE FROM plot_hour WHERE member_id IN (SELECT id FROM plot_member) AND start <= ?1"};

void BindSummary(sqlite3_stmt* add, std::int64_t memberId, std::int64_t start,
                 const PlotSummary& summary) {
    sqlite3_bind_int64(add, 1, memberId);
    sqlite3_bind_int64(add, 2, start);
    sqlite3_bind_double(add, 3, summary.low);
    sqlite3_bind_double(add, 4, summary.high);
    sqlite3_bind_double(add, 5, summary.total);
    sqlite3_bind_int64(add, 6, summary.count);
}

}  // namespace

PlotSeries::PlotSeries(const std::string& path, const Settings& settings) : settings_(settings) {
    sqlite3* db = OpenWritableDatabase(path, "plots in", kBusyTimeoutMs);
    try {
        RunSql(db, "PRAGMA journal_mode = WAL");
        CreatePlotTables(db);
        Rebuild(db);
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
        device.closedRawId = device.lastRawId = sqlite3_column_int64(closed.get(), 1);
    }
    Statement raw = Prepare(db, "SELECT DISTINCT data_id FROM plot_raw");
    while (sqlite3_step(raw.get()) == SQLITE_ROW) {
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
            device.minute = PeriodStart(sqlite3_column_int64(open.get(), 1), kMinuteSeconds);
            const auto* bytes =
                static_cast<const unsigned char*>(sqlite3_column_blob(open.get(), 2));
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(open.get(), 2));
            for (const PlotValue& value : DecodePlotValues(bytes, size)) {
                device.open[value.memberId].Add(value.value);
            }
        }
        sqlite3_reset(open.get());
        if (step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    }
}

void PlotSeries::Stage(std::uint32_t dataId, std::int64_t time,
                       std::vector<NumericMember> members) {
    if (members.empty()) return;
    staged_.push_back({dataId, time, std::move(members)});
}

bool PlotSeries::Take() {
    taken_.insert(taken_.end(), std::make_move_iterator(staged_.begin()),
                  std::make_move_iterator(staged_.end()));
    staged_.clear();
    return !taken_.empty();
}

PlotSeries::Statements& PlotSeries::StatementsFor(sqlite3* db) {
    if (statements_.db != db) {
        statements_ = Statements{};
        statements_.db = db;
    }
    return statements_;
}

std::int64_t PlotSeries::MemberId(sqlite3* db, const MemberKey& key) {
    if (const auto committed = members_.find(key); committed != members_.end()) {
        return committed->second;
    }
    if (const auto fresh = newMembers_.find(key); fresh != newMembers_.end()) {
        return fresh->second;
    }
    // A member seen for the first time: its row goes with the transaction.
    Statements& statements = StatementsFor(db);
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
        values.push_back({id, static_cast<float>(member.value)});
    }
    return values;
}

void PlotSeries::CloseMinute(sqlite3* db, std::uint32_t dataId, Device& device) {
    Statements& statements = StatementsFor(db);
    sqlite3_stmt* minute = PreparedOnce(db, statements.minute, kAddMinute);
    sqlite3_stmt* hour = PreparedOnce(db, statements.hour, kAddHour);
    const std::int64_t hourStart = PeriodStart(device.minute, kHourSeconds);
    for (const auto& [memberId, summary] : device.open) {
        BindSummary(minute, memberId, device.minute, summary);
        StepDone(db, minute);
        BindSummary(hour, memberId, hourStart, summary);
        StepDone(db, hour);
    }
    device.closedRawId = device.lastRawId;
    sqlite3_stmt* cursor =
        PreparedOnce(db, statements.cursor,
                     "INSERT INTO plot_device (data_id, closed_raw_id) VALUES (?, ?)"
                     " ON CONFLICT (data_id) DO UPDATE SET closed_raw_id = excluded.closed_raw_id");
    sqlite3_bind_int64(cursor, 1, dataId);
    sqlite3_bind_int64(cursor, 2, device.closedRawId);
    StepDone(db, cursor);
    device.open.clear();
}

void PlotSeries::Trim(sqlite3* db, std::uint32_t dataId, std::int64_t closedRawId, std::int64_t now,
                      bool everyDevice) {
    constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::min();
    const std::int64_t keepCut = settings_.keepSeconds > 0 ? now - settings_.keepSeconds : kNever;
    const std::int64_t rawCut = std::max(keepCut, now - settings_.rawKeepSeconds);
    // Each minute the device's own rows, through the indexes; once an hour
    // those of every data id, of devices gone from the site too. A raw row of
    // another device's open minute stays until the kept span has passed it.
    Statements& statements = StatementsFor(db);
    if (everyDevice) {
        sqlite3_stmt* raw =
            PreparedOnce(db, statements.trimEvery,
                         "DELETE FROM plot_raw WHERE time < ?1 AND (time < ?2 OR id <="
                         " coalesce((SELECT closed_raw_id FROM plot_device d"
                         " WHERE d.data_id = plot_raw.data_id), 0))");
        sqlite3_bind_int64(raw, 1, rawCut);
        sqlite3_bind_int64(raw, 2, keepCut);
        StepDone(db, raw);
    } else {
        sqlite3_stmt* raw =
            PreparedOnce(db, statements.trimDevice,
                         "DELETE FROM plot_raw WHERE data_id = ? AND time < ? AND id <= ?");
        sqlite3_bind_int64(raw, 1, dataId);
        sqlite3_bind_int64(raw, 2, rawCut);
        sqlite3_bind_int64(raw, 3, closedRawId);
        StepDone(db, raw);
    }
    if (keepCut == kNever) return;
    const std::int64_t periods[] = {kMinuteSeconds, kHourSeconds};
    for (std::size_t k = 0; k < 2; ++k) {
        sqlite3_stmt* expire = everyDevice
                                   ? PreparedOnce(db, statements.expireEvery[k], kExpireEvery[k])
                                   : PreparedOnce(db, statements.expireDevice[k], kExpireDevice[k]);
        sqlite3_bind_int64(expire, 1, keepCut - periods[k]);
        if (!everyDevice) sqlite3_bind_int64(expire, 2, dataId);
        StepDone(db, expire);
    }
}

void PlotSeries::Write(sqlite3* db, std::int64_t newestTime) {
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
            state = written_.emplace(cycle.dataId, devices_[cycle.dataId]).first;
        }
        Device& device = state->second;
        const std::int64_t minute = PeriodStart(cycle.time, kMinuteSeconds);
        if (!device.open.empty() && minute != device.minute) {
            const bool newHour =
                PeriodStart(minute, kHourSeconds) != PeriodStart(device.minute, kHourSeconds);
            CloseMinute(db, cycle.dataId, device);
            if (trimAt) Trim(db, cycle.dataId, device.closedRawId, *trimAt, newHour);
        }
        const std::vector<PlotValue> values = Values(db, cycle);
        const std::vector<unsigned char> blob = EncodePlotValues(values);
        sqlite3_bind_int64(insert, 1, cycle.dataId);
        sqlite3_bind_int64(insert, 2, cycle.time);
        sqlite3_bind_blob(insert, 3, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
        StepDone(db, insert);
        device.lastRawId = sqlite3_last_insert_rowid(db);
        device.minute = minute;
        for (const PlotValue& value : values) device.open[value.memberId].Add(value.value);
    }
}

void PlotSeries::Committed() {
    for (auto& [dataId, device] : written_) devices_[dataId] = std::move(device);
    members_.insert(newMembers_.begin(), newMembers_.end());
    newMembers_.clear();
    written_.clear();
    taken_.clear();
}

std::size_t PlotSeries::DropWith(std::uint32_t dataId, std::int64_t time) {
    const auto cycle = std::find_if(taken_.begin(), taken_.end(),
                                    [&](const Cycle& taken) { return taken.dataId == dataId; });
    if (cycle == taken_.end() || cycle->time > time) return 0;
    taken_.erase(cycle);
    return 1;
}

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
