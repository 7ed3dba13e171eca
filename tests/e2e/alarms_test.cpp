// Alarm scenarios over the line: the simulator's status words or a measured
// value raise alarms, a new scenario clears them, and a stop signal ends the
// run with its history intact.
#include <sqlite3.h>

#include <csignal>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "tests/support/e2e_support.h"

namespace e2e {
namespace {

using Events = std::vector<Json::Value>;

// Runs drvhost against a simulator serving `raise`, switches the simulator to
// `clear` once a cycle completed, and stops drvhost with SIGTERM once
// `cleared` holds for its events.
HostRun RaiseThenClear(const TempDir& dir, const std::string& raise, const std::string& clear,
                       std::vector<std::string> options,
                       const std::function<bool(const Events&)>& cleared) {
    // The simulator reads its registers from this file, so rewriting the file and then sending
    // SIGHUP is what moves it from `raise` to `clear`.
    const std::string scenario = dir / "scenario.json";
    WriteText(scenario, raise);
    Simulator simulator(dir, {"--static", "--registers", scenario});
    // 400 cycles 0.05 s apart give the scenario about 20 s, so the run is normally still going
    // when SIGTERM arrives instead of ending by its cycle count.
    options.insert(options.end(), {"--port", simulator.Port(), "--interval", "0.05", "--cycles",
                                   "400", "--timeout", "500", "--history", dir / "history.db"});
    ChildProcess host(HostCommand(dir, options), dir / "host.out", dir / "host.err");
    const std::string events = dir / "events.jsonl";
    // A document event shows that a cycle ran on the `raise` values. Switching the registers
    // earlier could let the first cycle see `clear`, and then no alarm would ever be raised.
    auto documented = [&] {
        for (const Json::Value& event : ReadJsonLines(events, true)) {
            if (event["event"] == "document") return true;
        }
        return false;
    };
    // EXPECT rather than ASSERT, because this function returns a value. After a timeout it still
    // goes on to stop the host and collect its output.
    EXPECT_TRUE(WaitUntil(documented, std::chrono::seconds(10))) << ReadText(dir / "host.err");
    // The new values must be in the file before the signal, or the simulator could read the old
    // ones again.
    WriteText(scenario, clear);
    simulator.Process().Signal(SIGHUP);
    // `cleared` is handed every event since the start of the run, not just those after the switch,
    // so it must look for something the `raise` cycles cannot produce.
    EXPECT_TRUE(
        WaitUntil([&] { return cleared(ReadJsonLines(events, true)); }, std::chrono::seconds(10)));
    host.Signal(SIGTERM);
    return CollectRun(dir, host.Wait(std::chrono::seconds(10)));
}

// Whether drvhost said that an alarm of the one device was raised or
// cleared (`change`) with `text`: "drvhost: alarm raised on DEVICE: TEXT",
// the device named by its line, slave and data id.
bool SaidAlarm(const std::string& err, const std::string& change, const std::string& text) {
    for (const std::string& line : Lines(err)) {
        // rfind with position 0 tests for a prefix. The "): " that closes the device's name pins
        // `text` to the start of the alarm's own text, but not to its end: "A路进线总开关分闸" also
        // matches a line that goes on with " [052106051]".
        if (line.rfind("drvhost: alarm " + change + " on line ", 0) == 0 &&
            line.find("): " + text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Gives the arguments of the CheckThresholdBool calls whose argument at `position` equals `text`,
// in call order, so front() is the earliest and back() the latest. The fixed alarms are looked up
// by name at position 3, the threshold alarm by signal name at position 1.
std::vector<Json::Value> AlarmCalls(const Events& events, const std::string& text, int position) {
    std::vector<Json::Value> calls;
    for (const Json::Value& event : events) {
        if (event["event"] == "CheckThresholdBool" && event["args"][position] == text) {
            calls.push_back(event["args"]);
        }
    }
    return calls;
}

// Argument 5 is the active flag. An inactive call counts even if no active one came before it, so
// this marks a clearing only for an alarm that is active from the first cycle. With no matching
// call it gives false.
bool AnyInactive(const Events& events, const std::string& text, int position) {
    for (const Json::Value& args : AlarmCalls(events, text, position)) {
        if (!args[5].asBool()) return true;
    }
    return false;
}

// Gives the row count, or -1 when the query fails; `integrity` keeps the caller's text unless the
// check returns a row.
long long HistoryRowsAndIntegrity(const std::string& path, std::string& integrity) {
    sqlite3* db = nullptr;
    // Opening read-only keeps a missing history file from being created here, which would hide
    // that the run wrote none.
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    long long rows = -1;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM history", -1, &statement, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        rows = sqlite3_column_int64(statement, 0);
    }
    // Finalized before the pointer is reused for the next statement. On a statement that failed to
    // prepare the pointer is null, and finalizing that does nothing.
    sqlite3_finalize(statement);
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        // SQLite owns this text and frees it with the statement, so it is copied into the string
        // before the finalize below.
        integrity = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// The number a query on the history file gives, -1 when it gives none.
long long NumberOf(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    // Starting at -1 keeps a failed query apart from a count of 0, so the checks that expect no
    // rows cannot pass on a missing table.
    long long number = -1;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        number = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return number;
}

TEST(AlarmScenario, FixedAlarmsRaiseAndClearAndStopKeepsHistory) {
    TempDir dir;
    // The map's file name is the data id given below with --data-id, 4711.
    WriteText(dir / "work/ini/4711.ini",
              "[AI]\n"
              "A路进线-A相电压=052100060,A路进线-A相电压\n"
              "[ALARM]\n"
              "系统总告警=052106031\n"
              "A路进线总开关分闸=052106051\n"
              "B路进线防雷器告警=052106091\n");
    const std::string opened = "A路进线总开关分闸";
    const HostRun run =
        RaiseThenClear(dir, R"({"4097": 3, "4100": 1})", R"({"4097": 0, "4100": 0})",
                       {"--workdir", dir / "work", "--data-id", "4711"},
                       [&](const Events& events) { return AnyInactive(events, opened, 3); });
    EXPECT_EQ(run.status, 0) << run.err;

    // First cycle: the three configured alarms in table order, numbered from 1.
    const auto calls = run.Named("CheckThresholdBool");
    // ASSERT, since the loop below indexes the first three calls.
    ASSERT_GE(calls.size(), 3u);
    const struct {
        const char* id;
        const char* name;
        bool active;
    } kFirstCycle[] = {{"052106031", "系统总告警", false},
                       {"052106051", "A路进线总开关分闸", true},
                       {"052106091", "B路进线防雷器告警", true}};
    for (std::size_t i = 0; i < 3; ++i) {
        const Json::Value& args = calls[i]["args"];
        EXPECT_EQ(args[0].asInt(), 2);
        EXPECT_EQ(args[1].asString(), kFirstCycle[i].id);
        EXPECT_EQ(args[2].asString(), kFirstCycle[i].id);
        EXPECT_EQ(args[3].asString(), kFirstCycle[i].name);
        EXPECT_EQ(args[4].asString(), kFirstCycle[i].name);
        EXPECT_EQ(args[5].asBool(), kFirstCycle[i].active) << kFirstCycle[i].name;
        EXPECT_EQ(args[6].asInt(), static_cast<int>(i + 1));
    }
    EXPECT_TRUE(SaidAlarm(run.err, "raised", "A路进线总开关分闸 [052106051]"));
    EXPECT_TRUE(SaidAlarm(run.err, "raised", "B路进线防雷器告警 [052106091]"));
    EXPECT_TRUE(SaidAlarm(run.err, "cleared", "A路进线总开关分闸 [052106051]"));
    // An inactive alarm is still passed to CheckThresholdBool, as the first cycle shows, but it
    // gets no line on the console.
    EXPECT_FALSE(SaidAlarm(run.err, "raised", "系统总告警"));

    // Stopped by the signal between requests: every saved record is in the file.
    std::string integrity;
    EXPECT_EQ(HistoryRowsAndIntegrity(dir / "history.db", integrity),
              static_cast<long long>(run.Named("SaveDeviceHistory").size()));
    EXPECT_EQ(integrity, "ok");

    // Each change of the alarm board is in the alarm log, with the call's
    // arguments; each stored cycle has its plot row of the document's numbers.
    struct Logged {
        const char* where;
        long long rows;
    };
    // The counts are exact although the run has many cycles: an alarm that stays raised adds no
    // further row, and one that was never active has none. `level` and `seq` match arguments 0 and
    // 6 of the call.
    const Logged logged[] = {
        {"raised = 1 AND a = '052106051' AND c = 'A路进线总开关分闸' AND level = 2", 1},
        {"raised = 0 AND a = '052106051' AND d = 'A路进线总开关分闸'", 1},
        {"raised = 1 AND b = '052106091' AND seq = 3", 1},
        {"a = '052106031'", 0},
        {"data_id <> 4711", 0},
    };
    for (const Logged& row : logged) {
        EXPECT_EQ(NumberOf(dir / "history.db",
                           std::string("SELECT count(*) FROM alarm_log WHERE ") + row.where),
                  row.rows)
            << row.where;
    }
    EXPECT_EQ(NumberOf(dir / "history.db", "SELECT count(*) FROM plot_raw WHERE data_id = 4711"),
              static_cast<long long>(run.Named("SaveDeviceHistory").size()));
    // Unlike the plot rows above, this count is fixed, however many cycles the run completed.
    EXPECT_EQ(NumberOf(dir / "history.db", "SELECT count(*) FROM plot_member WHERE data_id = 4711"),
              54);
}

TEST(AlarmScenario, ModeFiveThresholdRaisesWithDescriptionAndClears) {
    TempDir dir;
    WriteText(dir / "settings.json", R"({
        "appSetting": {"b_mode": "5"},
        "thresholdSetting": {
            "ua": {"ID": "052100060", "SignalName": "A路进线-A相电压",
                   "UpValue": "253", "UpReconverValue": "248", "UpAlarmLevel": "3"}
        }
    })");
    const std::string signal = "A路进线-A相电压";
    // Register 7 holds hundredths: 25500 reads as 255, above the UpValue of 253, and 23000 as 230,
    // below the UpReconverValue of 248, so the alarm first raises and then clears.
    const HostRun run =
        RaiseThenClear(dir, R"({"6": 0, "7": 25500})", R"({"6": 0, "7": 23000})",
                       {"--settings", dir / "settings.json"},
                       [&](const Events& events) { return AnyInactive(events, signal, 1); });
    EXPECT_EQ(run.status, 0) << run.err;

    const auto calls = AlarmCalls(run.events, signal, 1);
    // At least two calls, so that front() and back() below are different ones.
    ASSERT_GE(calls.size(), 2u);
    const Json::Value& raised = calls.front();
    EXPECT_EQ(raised[0].asInt(), 3);
    // The configured ID 052100060 with 001 appended.
    EXPECT_EQ(raised[2].asString(), "052100060001");
    EXPECT_EQ(raised[3].asString(), "255");
    EXPECT_EQ(raised[4].asString(), "当前值255高于阈值:253");
    EXPECT_TRUE(raised[5].asBool());
    EXPECT_EQ(raised[6].asInt(), 1);
    const Json::Value& cleared = calls.back();
    EXPECT_EQ(cleared[3].asString(), "230");
    EXPECT_EQ(cleared[4].asString(), "");
    EXPECT_FALSE(cleared[5].asBool());
    EXPECT_TRUE(
        SaidAlarm(run.err, "raised", "A路进线-A相电压 当前值255高于阈值:253 [052100060001]"));
    // The clearing call has an empty description, so the console line shows the value instead.
    EXPECT_TRUE(SaidAlarm(run.err, "cleared", "A路进线-A相电压 = 230 [052100060001]"));
}

// The scenario the README's simulator example names, with the example map and
// settings: both main breakers open and the system alarm, nothing else.
TEST(AlarmScenario, ShippedBreakerOpenScenarioRaisesTheBreakerOpenAlarms) {
    TempDir dir;
    const std::string examples = QK_EXAMPLES_DIR;
    Simulator simulator(dir, {"--static", "--registers", examples + "/breaker-open.json"});
    const HostRun run =
        RunHost(dir, {"--port", simulator.Port(), "--settings", examples + "/settings-mode1.json",
                      "--workdir", examples, "--cycles", "1", "--timeout", "500"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto calls = run.Named("CheckThresholdBool");
    std::set<std::string> active;
    for (const Json::Value& call : calls) {
        if (call["args"][5].asBool()) active.insert(call["args"][3].asString());
    }
    // Nine alarms are checked in the single cycle and three are active. Comparing the whole set
    // also fails the test if any of the other six is raised.
    EXPECT_EQ(calls.size(), 9u);
    EXPECT_EQ(active,
              (std::set<std::string>{"系统总告警", "A路进线总开关分闸", "B路进线总开关分闸"}));
    EXPECT_TRUE(SaidAlarm(run.err, "raised", "A路进线总开关分闸")) << run.err;
    EXPECT_TRUE(SaidAlarm(run.err, "raised", "B路进线总开关分闸")) << run.err;
}

}  // namespace
}  // namespace e2e
