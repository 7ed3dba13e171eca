// The plot side of drvhost's history at the size of a month: generates a
// history file of 30 days at one cycle a second for four devices (records,
// plot tables, alarm log) with direct inserts in large transactions, then
// times series queries of one member over 1 h, 24 h, 7 d and 30 d through the
// reader the pages use, and what the plot and alarm companions add to each
// history save. Prints one line per figure.
// Then stores HOURS of two devices through the history as a run does and
// gives each table's bytes per device and day.
//   drvhost_history_bench DIR [DAYS [CYCLES [HOURS [RUN]]]]
// DAYS of history (default 30), CYCLES saves timed with and without the
// companions (default 40000), HOURS measured (default 12), RUN a history
// file of a run of drvhost whose values are stored in place of made-up ones.
// The files stay in DIR.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/drvhost/line/clock.h"
#include "tools/drvhost/store/alarm_log.h"
#include "tools/drvhost/store/history_reader.h"
#include "tools/drvhost/store/history_store.h"
#include "tools/drvhost/store/numeric_members.h"
#include "tools/drvhost/store/plot_period_values.h"
#include "tools/drvhost/store/plot_schema.h"
#include "tools/drvhost/store/plot_series.h"
#include "tools/drvhost/store/plot_values.h"
#include "tools/drvhost/store/sqlite_statement.h"

namespace {

using Steady = std::chrono::steady_clock;
using drvhost::kHourSeconds;
using drvhost::kMinuteSeconds;
using drvhost::Prepare;
using drvhost::RunSql;
using drvhost::StepDone;

// 1800000000 / 3600 is exactly 500000. Going back a number of whole days keeps that alignment, so
// the minute and hour rows generated from there start on true minute and hour boundaries.
constexpr std::int64_t kEnd = 1800000000;  // a whole hour
constexpr int kDevices = 4;
constexpr int kMembers = 54;
constexpr std::size_t kRecordBytes = 221;
constexpr std::int64_t kDaySeconds = std::int64_t{24} * 3600;
// Per-second plot values are generated for the last two hours only; older time is covered by
// minute and hour rows alone.
constexpr std::int64_t kRawSeconds = std::int64_t{2} * 3600;
// At 30 days the history table gets 30 * 86400 * 4 = 10368000 rows: ten full transactions, and an
// eleventh with the last 368000.
constexpr std::int64_t kRowsPerTransaction = 1000000;

// Measured on the steady clock, so a change of the system time during a run cannot bend a figure.
double SecondsSince(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

// Two digits with a leading zero: member 7 is "member07", the very name TimeQueries asks for.
// Change both together.
std::string MemberName(int member) {
    char name[16];
    std::snprintf(name, sizeof name, "member%02d", member);
    return name;
}

// A pure function of member and time, so repeated runs store the same numbers. Member 7 swings
// between 97 and 117 over about 31400 seconds (2 pi * 5000), and adding the member to the angle
// keeps the curves out of step with each other.
double ValueAt(int member, std::int64_t time) {
    return 100 + member + 10 * std::sin(static_cast<double>(time) / 5000.0 + member);
}

// Commits every kRowsPerTransaction rows.
class Batches {
public:
    explicit Batches(sqlite3* db) : db_(db) { RunSql(db_, "BEGIN"); }
    // Commits what the last full batch left over, also when an exception unwinds the block.
    // Declare a Batches before the statements of its block: it is then destroyed after them, and
    // the commit comes last.
    ~Batches() { sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr); }
    Batches(const Batches&) = delete;
    Batches& operator=(const Batches&) = delete;
    // Call after a row is inserted. The millionth call commits and opens the next transaction at
    // once, so the connection is inside a transaction for the whole life of the object.
    void Row() {
        if (++rows_ % kRowsPerTransaction != 0) return;
        RunSql(db_, "COMMIT");
        RunSql(db_, "BEGIN");
    }

private:
    sqlite3* db_;
    std::int64_t rows_ = 0;
};

// A device's period row: every member's summary around its value then.
void InsertPeriod(sqlite3* db, sqlite3_stmt* insert, int dataId, std::int64_t listId,
                  std::int64_t start, std::int64_t count) {
    std::vector<drvhost::PlotSummary> summaries;
    summaries.reserve(kMembers);
    for (int m = 0; m < kMembers; ++m) {
        const double value = ValueAt(m, start);
        // Filled by position: one below the value, one above it, the value times the count, and
        // the count. For a value of 107 over a minute that is 106, 108, 6420 and 60, so the third
        // divided by the fourth gives 107 again.
        summaries.push_back({value - 1, value + 1, value * static_cast<double>(count), count});
    }
    const drvhost::PeriodBlobs blobs = drvhost::EncodePeriod(summaries);
    // SQLite binds NULL when the blob pointer is null, whatever the length, and an empty vector
    // may return a null data pointer. The address of this byte with length 0 stores an empty blob
    // instead.
    static const unsigned char kNone = 0;
    sqlite3_bind_int(insert, 1, dataId);
    sqlite3_bind_int64(insert, 2, start);
    sqlite3_bind_int64(insert, 3, listId);
    sqlite3_bind_int64(insert, 4, blobs.count);
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the bind, so the statement, which
    // outlives this call, never points into the local blobs.
    sqlite3_bind_blob(insert, 5, blobs.vals.data(), static_cast<int>(blobs.vals.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 6, blobs.counts.empty() ? &kNone : blobs.counts.data(),
                      static_cast<int>(blobs.counts.size()), SQLITE_TRANSIENT);
    StepDone(db, insert);
}

// Builds the month file in steps that depend on each other: the store classes create the tables,
// then a plain connection inserts the records, the member names and lists, the period rows that
// refer to those lists, the raw rows, and the alarms. It expects a file without earlier rows,
// because the raw rows assume that member ids start at 1.
void Generate(const std::string& path, std::int64_t days) {
    const std::int64_t begin = kEnd - days * kDaySeconds;
    {
        // The tables as drvhost makes them.
        drvhost::HistoryStore history(path);
        drvhost::PlotSeries plots(path, {});
        drvhost::AlarmLog alarms(path, 0);
    }
    // Opened only after the three store objects are gone: SQLite can take a file out of WAL mode
    // only while no other connection has it open.
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open");
    // With synchronous off SQLite does not wait for the disk, which speeds up the bulk inserts. A
    // power cut could ruin the file, but it can be generated again. The setting belongs to this
    // connection and is not stored in the file.
    RunSql(db, "PRAGMA journal_mode = DELETE; PRAGMA synchronous = OFF");
    {
        Batches batches(db);
        const std::vector<unsigned char> record(kRecordBytes, 0x5a);
        auto insert = Prepare(db, "INSERT INTO history (data_id, time, record) VALUES (?, ?, ?)");
        // Time is the outer loop, so the rows of the four devices alternate second by second, as
        // they would arrive from a running host, instead of lying in one block per device.
        for (std::int64_t t = begin; t < kEnd; ++t) {
            for (int device = 1; device <= kDevices; ++device) {
                sqlite3_bind_int(insert.get(), 1, 1000 + device);
                sqlite3_bind_int64(insert.get(), 2, t);
                // SQLITE_STATIC spares a copy per row. It is allowed because the record is never
                // changed and outlives the statement, which is declared after it.
                sqlite3_bind_blob(insert.get(), 3, record.data(), kRecordBytes, SQLITE_STATIC);
                StepDone(db, insert.get());
                batches.Row();
            }
        }
    }
    {
        Batches batches(db);
        auto member = Prepare(db, "INSERT INTO plot_member (data_id, name) VALUES (?, ?)");
        auto list = Prepare(db, "INSERT INTO plot_member_list (data_id, members) VALUES (?, ?)");
        const char* kPeriod[] = {
            "INSERT INTO plot_minutes (data_id, start, list_id, count, vals, counts)"
            " VALUES (?, ?, ?, ?, ?, ?)",
            "INSERT INTO plot_hours (data_id, start, list_id, count, vals, counts)"
            " VALUES (?, ?, ?, ?, ?, ?)"};
        auto minute = Prepare(db, kPeriod[0]);
        auto hour = Prepare(db, kPeriod[1]);
        for (int device = 1; device <= kDevices; ++device) {
            std::vector<std::int64_t> ids;
            for (int m = 0; m < kMembers; ++m) {
                const std::string name = MemberName(m);
                sqlite3_bind_int(member.get(), 1, 1000 + device);
                sqlite3_bind_text(member.get(), 2, name.c_str(), -1, SQLITE_TRANSIENT);
                StepDone(db, member.get());
                // Read directly after its own insert, since the next insert on this connection
                // replaces the value.
                ids.push_back(sqlite3_last_insert_rowid(db));
            }
            // Period rows carry no member ids, only a list id. The order of this list must
            // therefore be the order in which InsertPeriod adds its summaries: member 0 to member
            // 53.
            const std::vector<unsigned char> members = drvhost::EncodeMemberList(ids);
            sqlite3_bind_int(list.get(), 1, 1000 + device);
            sqlite3_bind_blob(list.get(), 2, members.data(), static_cast<int>(members.size()),
                              SQLITE_TRANSIENT);
            StepDone(db, list.get());
            const std::int64_t listId = sqlite3_last_insert_rowid(db);
            // 30 days give 43200 minute rows and 720 hour rows per device. Together the four
            // devices stay far below a million rows, so at the default size this whole block is
            // one transaction.
            for (std::int64_t start = begin; start < kEnd; start += kMinuteSeconds) {
                InsertPeriod(db, minute.get(), 1000 + device, listId, start, 60);
                batches.Row();
            }
            for (std::int64_t start = begin; start < kEnd; start += kHourSeconds) {
                InsertPeriod(db, hour.get(), 1000 + device, listId, start, 3600);
                batches.Row();
            }
        }
        auto raw = Prepare(db, "INSERT INTO plot_raw (data_id, time, vals) VALUES (?, ?, ?)");
        for (std::int64_t t = kEnd - kRawSeconds; t < kEnd; ++t) {
            for (int device = 1; device <= kDevices; ++device) {
                std::vector<drvhost::PlotValue> values;
                values.reserve(kMembers);
                for (int m = 0; m < kMembers; ++m) {
                    // The member id is computed, not looked up: device 1 holds ids 1 to 54, device
                    // 2 holds 55 to 108, so member 7 of device 2 is 54 + 7 + 1 = 62. This relies
                    // on the member rows having been inserted device by device into an empty
                    // table.
                    values.push_back(
                        {(device - 1) * kMembers + m + 1, static_cast<float>(ValueAt(m, t))});
                }
                const auto blob = drvhost::EncodePlotValues(values);
                sqlite3_bind_int(raw.get(), 1, 1000 + device);
                sqlite3_bind_int64(raw.get(), 2, t);
                sqlite3_bind_blob(raw.get(), 3, blob.data(), static_cast<int>(blob.size()),
                                  SQLITE_TRANSIENT);
                StepDone(db, raw.get());
            }
        }
        // Must follow the raw inserts, because it takes the highest raw row id of each device from
        // the table.
        RunSql(db,
               "INSERT INTO plot_device (data_id, closed_raw_id) SELECT data_id, max(id)"
               " FROM plot_raw GROUP BY data_id");
        auto alarm = Prepare(db,
                             "INSERT INTO alarm_log (data_id, time, raised, level, a, b, c, d, seq)"
                             " VALUES (?, ?, ?, 1, 'id', 'name', '', 'over', 0)");
        // One alarm row an hour, with the devices taking turns: 720 rows in 30 days, more than the
        // 100 that TimeQueries asks for.
        for (std::int64_t t = begin; t < kEnd; t += 3600) {
            sqlite3_bind_int(alarm.get(), 1, 1001 + static_cast<int>(t / 3600 % kDevices));
            sqlite3_bind_int64(alarm.get(), 2, t);
            sqlite3_bind_int(alarm.get(), 3, static_cast<int>(t / 3600 % 2));
            StepDone(db, alarm.get());
        }
    }
    // Has to wait until both blocks above have committed, as SQLite does not switch to WAL inside
    // a transaction. Unlike the synchronous setting, WAL mode is stored in the file and holds for
    // later connections.
    RunSql(db, "PRAGMA journal_mode = WAL");
    sqlite3_close(db);
}

// Times each span 21 times through one shared reader, so the first query of a longer span already
// follows all the queries of the shorter ones. With fewer than 30 DAYS generated, the longer spans
// reach back before the first row.
void TimeQueries(const std::string& path) {
    struct Span {
        const char* name;
        std::int64_t seconds;
    };
    const Span spans[] = {
        {"1 h", 3600}, {"24 h", kDaySeconds}, {"7 d", 7 * kDaySeconds}, {"30 d", 30 * kDaySeconds}};
    drvhost::HistoryReader reader(path);
    for (const Span& span : spans) {
        // An odd number, so the element at index 10 after sorting is the exact median.
        constexpr int kRounds = 21;
        std::vector<double> ms;
        std::size_t points = 0;
        std::int64_t bucket = 0;
        for (int round = 0; round < kRounds; ++round) {
            const auto start = Steady::now();
            // Ends at kEnd - 1, the last second that Generate wrote.
            const auto series = reader.Series(1002, "member07", kEnd - span.seconds, kEnd - 1);
            ms.push_back(SecondsSince(start) * 1000);
            points = series.buckets.size();
            bucket = series.bucketSeconds;
        }
        // Kept before the sort, which would lose track of which round came first.
        const double first = ms.front();
        std::sort(ms.begin(), ms.end());
        std::printf(
            "plot of one member over %-5s %5zu points of %5lld s: first %.2f ms,"
            " median %.2f ms, slowest %.2f ms\n",
            span.name, points, static_cast<long long>(bucket), first, ms[kRounds / 2], ms.back());
    }
    const auto start = Steady::now();
    const auto alarms = reader.RecentAlarms(100);
    std::printf("last %zu alarm changes: %.2f ms\n", alarms.size(), SecondsSince(start) * 1000);
}

// A document's text like the device's: 54 numbers, state and alarm texts.
std::string DocumentText(std::int64_t time) {
    // Each number and state writes its own trailing comma, and the fixed tail ends without one, so
    // the text stays valid JSON. Only the numbers depend on the time; the states and the date text
    // are constant.
    std::string text = "{";
    for (int m = 0; m < kMembers; ++m) {
        char member[64];
        std::snprintf(member, sizeof member, "\"%s\":%.2f,", MemberName(m).c_str(),
                      ValueAt(m, time));
        text += member;
    }
    for (int k = 0; k < 16; ++k) text += "\"state" + std::to_string(k) + "\":\"正常\",";
    text += "\"AlertArray\":[],\"更新时间\":\"2026-12-17 01:00:00\"}";
    return text;
}

// Seconds per cycle of `cycles` history saves, with or without companions.
double SavePerCycle(const std::string& path, std::int64_t cycles, bool companions) {
    drvhost::HistoryStore::Settings settings;
    settings.keepSeconds = 30 * kDaySeconds;
    drvhost::HistoryStore history(path, settings);
    drvhost::PlotSeries::Settings plotSettings;
    plotSettings.keepSeconds = settings.keepSeconds;
    // Both companions are constructed even when they are not used, so the two kinds of run differ
    // only in registering them and staging values.
    drvhost::PlotSeries plots(path, plotSettings);
    drvhost::AlarmLog alarms(path, settings.keepSeconds);
    if (companions) {
        history.AddCompanion(&plots);
        history.AddCompanion(&alarms);
    }
    const std::vector<unsigned char> record(kRecordBytes, 0x5a);
    const std::string text = DocumentText(kEnd);
    const auto start = Steady::now();
    for (std::int64_t k = 0; k < cycles; ++k) {
        // Four saves share a second: k = 0 to 3 are devices 1001 to 1004 at kEnd, and k = 4 is
        // device 1001 again at kEnd + 1.
        const std::int64_t t = kEnd + k / kDevices;
        const auto dataId = static_cast<std::uint32_t>(1001 + k % kDevices);
        // Staged before the save of the same device and second, so that the values are there when
        // the history saves. Parsing the text happens inside the timed loop and counts towards the
        // cost of the companions.
        if (companions) plots.Stage(dataId, t, drvhost::NumericMembers(text));
        // A failed save ends the benchmark, so a figure never averages over cycles that stored
        // nothing.
        if (!history.Save(dataId, t, record.data(), record.size())) {
            throw std::runtime_error(history.LastError());
        }
    }
    return SecondsSince(start) / static_cast<double>(cycles);
}

void TimeCompanions(const std::string& dir, std::int64_t cycles) {
    const std::string text = DocumentText(kEnd);
    constexpr int kParses = 20000;
    auto start = Steady::now();
    // Summing the sizes uses the result of every parse, and dividing by the number of parses gives
    // the members per document.
    std::size_t members = 0;
    for (int k = 0; k < kParses; ++k) members += drvhost::NumericMembers(text).size();
    const double parse = SecondsSince(start) / kParses;
    std::printf("document text parsed into %zu members: %.1f us\n", members / kParses, parse * 1e6);
    // Alternating, twice each, so that a burst of load on the machine
    // falls on both.
    double alone = 1e9;
    double with = 1e9;
    // The round number is part of the name (alone0.db, with0.db, alone1.db, with1.db), so the
    // second round does not start on the tables the first one filled.
    const auto file = [&](const char* name, int round) {
        std::string path = dir;
        path.append("/").append(name).append(std::to_string(round)).append(".db");
        return path;
    };
    for (int round = 0; round < 2; ++round) {
        // The smaller of two rounds is kept, because other load on the machine can only make a run
        // slower. The large starting value loses to any real time.
        alone = std::min(alone, SavePerCycle(file("alone", round), cycles, false));
        with = std::min(with, SavePerCycle(file("with", round), cycles, true));
    }
    std::printf(
        "history save per cycle: alone %.1f us, with plots and alarm log %.1f us"
        " (companions add %.1f us, parse included)\n",
        alone * 1e6, with * 1e6, (with - alone) * 1e6);
}

// A clock the size run sets: each cycle's second, on both clocks.
class SetClock : public drvhost::Clock {
public:
    TimePoint Now() override { return TimePoint(std::chrono::seconds(wall)); }
    // Returns at once: time moves only when MeasureBytes assigns the next second, so hours of
    // cycles take no longer than their saves.
    void SleepUntil(TimePoint, const std::atomic<bool>&) override {}
    std::int64_t WallSeconds() override { return wall; }
    std::int64_t wall = kEnd;
};

// The numeric members of each cycle in a run's history file, oldest first,
// from its raw plot rows (the last two hours of its first device).
std::vector<std::vector<drvhost::NumericMember>> RunCycles(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a connection even when opening fails, and it has to be closed
        // all the same.
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + path);
    }
    // Raw rows identify a member by number, while staging needs names, so the whole table of names
    // is read first.
    std::map<std::int64_t, std::string> names;
    auto members = Prepare(db, "SELECT id, name FROM plot_member");
    while (sqlite3_step(members.get()) == SQLITE_ROW) {
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(members.get(), 1));
        names[sqlite3_column_int64(members.get(), 0)] = name != nullptr ? name : "";
    }
    std::vector<std::vector<drvhost::NumericMember>> cycles;
    // Row ids grow with each insert, which makes this order oldest first. Only the device with the
    // lowest id is taken.
    auto raw = Prepare(db,
                       "SELECT vals FROM plot_raw WHERE data_id = (SELECT min(data_id) FROM"
                       " plot_raw) ORDER BY id");
    while (sqlite3_step(raw.get()) == SQLITE_ROW) {
        // The pointer belongs to SQLite and is valid until the next step, so the row is decoded
        // within this turn of the loop.
        const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(raw.get(), 0));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(raw.get(), 0));
        std::vector<drvhost::NumericMember> cycle;
        for (const drvhost::PlotValue& value : drvhost::DecodePlotValues(bytes, size)) {
            cycle.push_back({names[value.memberId], value.value});
        }
        cycles.push_back(std::move(cycle));
    }
    sqlite3_close(db);
    // MeasureBytes takes an empty result to mean that no run was given. Throwing here keeps a file
    // without raw rows from being measured silently with made-up values.
    if (cycles.empty()) throw std::runtime_error(path + " has no raw plot rows");
    return cycles;
}

// Stores `hours` of cycles a second of two devices through the history and
// its companions as a run does (one save a cycle), then gives each table's
// bytes (its pages and its indexes' pages, from dbstat) per device and day.
// With `run` (a history file of a run of drvhost), its cycles' values are
// stored again and again in place of the made-up document's.
void MeasureBytes(const std::string& path, std::int64_t hours, const std::string& run) {
    const auto replayed =
        run.empty() ? std::vector<std::vector<drvhost::NumericMember>>() : RunCycles(run);
    constexpr int kSized = 2;
    // Declared outside the block because both stores hold its address and must be destroyed before
    // it.
    SetClock clock;
    {
        drvhost::HistoryStore::Settings settings;
        // Far longer than the default 12 hours, so no record reaches its age limit during the
        // measurement and the totals show pure growth.
        settings.keepSeconds = 90 * kDaySeconds;
        settings.clock = &clock;
        drvhost::HistoryStore history(path, settings);
        drvhost::PlotSeries::Settings plotSettings;
        plotSettings.keepSeconds = settings.keepSeconds;
        plotSettings.clock = &clock;
        drvhost::PlotSeries plots(path, plotSettings);
        history.AddCompanion(&plots);
        const std::vector<unsigned char> record(kRecordBytes, 0x5a);
        // The end is included: 12 hours make 43201 cycles, and the last of them falls into the
        // next minute and hour, after the last full one.
        for (std::int64_t t = kEnd; t <= kEnd + hours * 3600; ++t) {
            // Set before anything is staged or saved, so the stores see the second of the cycle
            // they are given.
            clock.wall = t;
            for (int device = 1; device <= kSized; ++device) {
                const auto dataId = static_cast<std::uint32_t>(2000 + device);
                if (replayed.empty()) {
                    plots.Stage(dataId, t, drvhost::NumericMembers(DocumentText(t)));
                } else {
                    // The devices half the run apart, so their minutes differ.
                    const auto at = static_cast<std::size_t>(t - kEnd) +
                                    static_cast<std::size_t>(device - 1) * replayed.size() / 2;
                    // Wraps around at the end of the run. With 7200 recorded cycles device 2
                    // starts at 3600, so 3700 seconds in it reads (3700 + 3600) % 7200 = 100,
                    // while device 1 reads 3700.
                    plots.Stage(dataId, t, replayed[at % replayed.size()]);
                }
                if (!history.Save(dataId, t, record.data(), record.size())) {
                    throw std::runtime_error(history.LastError());
                }
            }
        }
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open");
    // dbstat lists the pages of tables and indexes under their own names. The join turns an index
    // name into that of its table, so both add up in one row; the schema table has no entry in
    // itself and keeps its own name through coalesce. SQLite must be built with the dbstat table.
    auto bytes = Prepare(db,
                         "SELECT coalesce(i.tbl_name, s.name), sum(s.pgsize) FROM dbstat s"
                         " LEFT JOIN sqlite_master i ON i.name = s.name"
                         " GROUP BY 1 ORDER BY 2 DESC");
    // Two devices over 12 hours make 2 * 12 / 24 = 1 device day, so at the default size the daily
    // figure equals the total; 6 hours would double it.
    const double deviceDays = static_cast<double>(kSized * hours) / 24;
    double plotDay = 0;
    while (sqlite3_step(bytes.get()) == SQLITE_ROW) {
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(bytes.get(), 0));
        const double total = sqlite3_column_double(bytes.get(), 1);
        const std::string table = name != nullptr ? name : "";
        if (table == "plot_raw") {
            // Kept two hours: its size stays, a day adds nothing.
            std::printf("bytes of %-16s %9.0f per device, kept %lld h\n", table.c_str(),
                        total / kSized, static_cast<long long>(std::min<std::int64_t>(hours, 2)));
            continue;
        }
        std::printf("bytes of %-16s %9.0f per device and day\n", table.c_str(), total / deviceDays);
        // Adds up the tables behind the closing figure. The history records are printed above but
        // left out of the sum, and the limit in that line is only text: nothing compares the sum
        // with it.
        if (table == "plot_minutes" || table == "plot_hours" || table == "plot_member_list") {
            plotDay += total / deviceDays;
        }
    }
    std::printf(
        "plot rows (minutes, hours, member lists) per device and day: %.0f bytes"
        " (at most 1000000)\n",
        plotDay);
    sqlite3_close(db);
}

}  // namespace

// Runs the three measurements in turn on separate files in DIR. The directory must exist, since
// SQLite creates files but not directories. Wrong usage returns 2; an exception from any step is
// printed and returns 1, after the figures already shown.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR [DAYS [CYCLES [HOURS [RUN]]]]\n", argv[0]);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as it comes, through a pipe too
    const std::string dir = argv[1];
    // atoll turns text that is not a number into 0 without an error, so a mistyped argument counts
    // as zero days, cycles or hours.
    const std::int64_t days = argc > 2 ? std::atoll(argv[2]) : 30;
    const std::int64_t cycles = argc > 3 ? std::atoll(argv[3]) : 40000;
    const std::int64_t sizedHours = argc > 4 ? std::atoll(argv[4]) : 12;
    const std::string run = argc > 5 ? argv[5] : "";
    try {
        const std::string path = dir + "/month.db";
        const auto start = Steady::now();
        Generate(path, days);
        const std::int64_t generated = days * kDaySeconds * kDevices;
        std::printf("generated %lld days x %d devices (%lld cycles) in %.1f s\n",
                    static_cast<long long>(days), kDevices, static_cast<long long>(generated),
                    SecondsSince(start));
        TimeQueries(path);
        TimeCompanions(dir, cycles);
        MeasureBytes(dir + "/sized.db", sizedHours, run);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "drvhost_history_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
