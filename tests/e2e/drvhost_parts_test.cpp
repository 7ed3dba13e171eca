// drvhost's parts one by one: options, reply checks, history, settings, the
// alarm board and the console view.
#include <sqlite3.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "fake_line.h"
#include "host/sp_modbus.h"
#include "tools/common/command_line.h"
#include "tools/drvhost/alarm_board.h"
#include "tools/drvhost/bench_sink.h"
#include "tools/drvhost/console_view.h"
#include "tools/drvhost/failure_summary.h"
#include "tools/drvhost/history_store.h"
#include "tools/drvhost/host_settings.h"
#include "tools/drvhost/modbus_request.h"
#include "tools/drvhost/one_device_site.h"
#include "tools/drvhost/options.h"
#include "tools/drvhost/plugin_loader.h"

namespace e2e {
namespace {

// Builds an argv the way a real start would: the program name goes in front of the arguments, and
// the pointers borrow the strings of the by-value args, so they stay valid just until this
// function returns.
drvhost::HostOptions Parse(std::vector<std::string> args) {
    // The name has to go in before the pointers are taken, because inserting at the front moves
    // the strings and would leave earlier c_str() pointers dangling.
    args.insert(args.begin(), "drvhost");
    std::vector<const char*> argv;
    argv.reserve(args.size());
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    return drvhost::ParseHostOptions(static_cast<int>(argv.size()), argv.data());
}

// The command line's one device as the site of one line it stands for.
drvhost::SiteConfig OneDevice(std::vector<std::string> args) {
    return drvhost::OneDeviceSite(Parse(std::move(args)));
}

// Gives the plug-in and the simulated line alone, so the other values checked here are defaults; a
// change to a default has to be made here as well.
TEST(HostOptions, OneDeviceIsASiteOfOneLineWithTheSiteFilesDefaults) {
    const drvhost::SiteConfig defaults = OneDevice({"--plugin", QK_PLUGIN_PATH, "--simulate"});
    EXPECT_TRUE(defaults.path.empty());
    ASSERT_EQ(defaults.lines.size(), 1u);
    const drvhost::SiteLine& line = defaults.lines[0];
    EXPECT_TRUE(line.simulate);
    EXPECT_EQ(line.baud, 9600);
    EXPECT_EQ(line.parity, 'N');
    EXPECT_EQ(line.stopBits, 1);
    EXPECT_EQ(line.timeoutMs, 1000);
    EXPECT_EQ(line.retries, 1);
    // An unset silence stays an empty optional and not a zero, which the command line refuses as a
    // value.
    EXPECT_FALSE(line.silenceMs.has_value());
    EXPECT_EQ(line.offlineAfterCycles, 3);
    EXPECT_DOUBLE_EQ(line.backoffSeconds, 5);
    EXPECT_DOUBLE_EQ(line.backoffLimitSeconds, 60);
    ASSERT_EQ(line.devices.size(), 1u);
    const drvhost::SiteDevice& device = line.devices[0];
    EXPECT_EQ(device.plugin, QK_PLUGIN_PATH);
    EXPECT_EQ(device.slave, 1);
    EXPECT_EQ(device.dataId, 1u);
    EXPECT_TRUE(device.settings.empty());
    // The default working directory is that of the running process, so the expected value is
    // worked out at run time and does not depend on where the test is started.
    EXPECT_EQ(device.workdir, std::filesystem::current_path().string());
    EXPECT_DOUBLE_EQ(device.intervalSeconds, 1.0);
    EXPECT_TRUE(defaults.mqtt.isNull());

    // The run-wide options are read from the parsed options and not from the site, hence a second
    // parse of the same arguments.
    const auto options = Parse({"--plugin", QK_PLUGIN_PATH, "--simulate"});
    EXPECT_FALSE(options.cycles.has_value());
    EXPECT_FALSE(options.write.has_value());
    EXPECT_EQ(options.historyKeepSeconds, 0);
}

// The line and device values given here differ from the defaults checked in the test above, so an
// option that is parsed but not handed on would show up as its default.
TEST(HostOptions, EveryOptionReachesItsPlace) {
    TempDir dir;
    const std::string settings = dir / "s.json";
    // The file has to exist before the site is built, since a missing settings file is refused.
    // Its mqtt part is there for the broker checks at the end.
    WriteText(settings, R"({"mqtt": {"prefix": "room"}})");
    // The plug-in is given in the joined --name=value form and the other options as two separate
    // arguments, so both spellings are covered. The data id 4294967295 is the largest unsigned
    // 32-bit number, which a signed 32-bit step on the way would spoil.
    const std::vector<std::string> args{std::string("--plugin=") + QK_PLUGIN_PATH,
                                        "--port",
                                        "/dev/ttyS1",
                                        "--baud",
                                        "19200",
                                        "--parity",
                                        "E",
                                        "--stop-bits",
                                        "2",
                                        "--timeout",
                                        "250",
                                        "--retries",
                                        "0",
                                        "--silence",
                                        "2.5",
                                        "--offline-after",
                                        "5",
                                        "--backoff",
                                        "2",
                                        "--backoff-limit",
                                        "30",
                                        "--slave",
                                        "7",
                                        "--data-id",
                                        "4294967295",
                                        "--settings",
                                        settings,
                                        "--workdir",
                                        dir.Path(),
                                        "--interval",
                                        "0.25",
                                        "--cycles",
                                        "0",
                                        "--history",
                                        "/h.db",
                                        "--history-days",
                                        "0.5",
                                        "--events",
                                        "/e.jsonl",
                                        "--write",
                                        "100=7,8,9"};
    const auto all = Parse(args);
    EXPECT_EQ(all.plugin, QK_PLUGIN_PATH);
    EXPECT_EQ(all.port, "/dev/ttyS1");
    // Zero cycles is a given value, distinct from the empty optional that stands for no --cycles
    // at all.
    EXPECT_EQ(all.cycles, 0ul);
    EXPECT_EQ(all.history, "/h.db");
    // Days become whole seconds, and fractions of a day count: 0.5 * 86400 = 43200.
    EXPECT_EQ(all.historyKeepSeconds, 43200);
    EXPECT_EQ(all.events, "/e.jsonl");
    ASSERT_TRUE(all.write.has_value());
    EXPECT_EQ(all.write->address, 100);
    // The text 100=7,8,9 is one start address followed by the values in the order they were
    // written.
    EXPECT_EQ(all.write->values, (std::vector<std::uint16_t>{7, 8, 9}));

    const drvhost::SiteConfig site = drvhost::OneDeviceSite(all);
    ASSERT_EQ(site.lines.size(), 1u);
    const drvhost::SiteLine& line = site.lines[0];
    EXPECT_FALSE(line.simulate);
    EXPECT_EQ(line.port, "/dev/ttyS1");
    EXPECT_EQ(line.baud, 19200);
    EXPECT_EQ(line.parity, 'E');
    EXPECT_EQ(line.stopBits, 2);
    EXPECT_EQ(line.timeoutMs, 250);
    EXPECT_EQ(line.retries, 0);
    // This compares an optional with a number, so it fails both for a wrong value and for a
    // silence that was never set.
    EXPECT_EQ(line.silenceMs, 2.5);
    EXPECT_EQ(line.offlineAfterCycles, 5);
    EXPECT_DOUBLE_EQ(line.backoffSeconds, 2);
    EXPECT_DOUBLE_EQ(line.backoffLimitSeconds, 30);
    const drvhost::SiteDevice& device = line.devices.at(0);
    EXPECT_EQ(device.slave, 7);
    EXPECT_EQ(device.dataId, 4294967295u);
    EXPECT_EQ(device.settings, settings);
    EXPECT_EQ(device.workdir, dir.Path());
    EXPECT_DOUBLE_EQ(device.intervalSeconds, 0.25);
    // The broker is the settings file's, its paths taken from that file's folder.
    EXPECT_EQ(site.mqtt["prefix"], "room");
    EXPECT_EQ(site.mqttPath, settings);
}

// What a site file refuses, the command line refuses too, naming the option.
TEST(HostOptions, RefusesWhatItCannotTake) {
    // Each case holds the arguments and a piece of the expected message. The numeric cases sit
    // just outside the allowed range where there is one, such as slave 248 against a limit of 247,
    // so a limit moved by one is noticed.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } kCases[] = {
        {{"--simulate"}, "--plugin PATH is required"},
        {{"--simulate", "--port", "x"}, "exactly one of --port"},
        {{"--simulate", "--slave", "248"}, "--slave: 248 is not a whole number from 1 to 247"},
        {{"--simulate", "--data-id", "0"}, "--data-id: 0 is not a whole number from 1 to"},
        {{"--simulate", "--baud", "12345"}, "--baud: 12345 is not a line speed"},
        {{"--simulate", "--parity", "X"}, "--parity: X is not N, E or O"},
        {{"--simulate", "--stop-bits", "3"}, "--stop-bits: 3 is not a whole number from 1 to 2"},
        {{"--simulate", "--retries", "11"}, "--retries: 11 is not a whole number from 0 to 10"},
        {{"--simulate", "--silence", "0"}, "--silence: 0 is not a number from"},
        {{"--simulate", "--offline-after", "0"}, "--offline-after: 0 is not a whole number"},
        {{"--simulate", "--backoff", "2", "--backoff-limit", "1"},
         "--backoff-limit: 1 is less than backoff (2)"},
        {{"--simulate", "--interval", "0"}, "--interval: 0 is not a number from"},
        {{"--simulate", "--timeout", "0"}, "--timeout: 0 is not a whole number from 1 to 60000"},
        {{"--simulate", "--parity", ""}, "--parity: has no value"},
        {{"--simulate", "--settings", "/nowhere.json"},
         "--settings: settings file /nowhere.json does not exist"},
        {{"--simulate", "--workdir", "/nowhere"}, "--workdir: /nowhere is not a directory"},
        {{"--simulate", "--cycles", "-1"}, "--cycles: \"-1\""},
        {{"--simulate", "--write", "1=2,,3"}, "\"\" is not a register value"},
        {{"--simulate", "--simulate=yes"}, "--simulate takes no value"},
        {{"--simulate", "--timeout"}, "--timeout needs a value"},
        {{"--simulate", "stray"}, "unexpected argument \"stray\""},
        {{"--simulate", "--history-days", "0"}, "--history-days: \"0\""},
    };
    for (const auto& c : kCases) {
        std::vector<std::string> args = c.args;
        // The case that expects the complaint about a missing --plugin runs without one. The
        // others get a valid plug-in put in front, so that this complaint cannot hide the one they
        // are about.
        if (std::string(c.message).rfind("--plugin", 0) != 0) {
            args.insert(args.begin(), {"--plugin", QK_PLUGIN_PATH});
        }
        try {
            // Goes through both parsing and building the site, so a case passes whichever of the
            // two steps refuses the arguments.
            OneDevice(args);
            // Reached only when nothing was thrown. ADD_FAILURE does not end the test, so the
            // remaining cases still run.
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const tools::UsageError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
    // The last argument starts with one value and the loop adds 123 more, which makes 124, one
    // above the 123 registers that Modbus allows in a single write of multiple registers. The loop
    // appends to back(), so the --write value must stay the last element.
    std::vector<std::string> tooMany{"--plugin", "p", "--simulate", "--write", "0=1"};
    for (int i = 0; i < 123; ++i) tooMany.back() += ",1";
    EXPECT_THROW(Parse(tooMany), tools::UsageError);
}

TEST(HostOptions, SiteTakesTheRunWideOptionsOnly) {
    const auto site =
        Parse({"--site", "site.yaml", "--cycles", "3", "--history", "/h.db", "--history-days", "1",
               "--events", "/e.jsonl", "--mqtt", "mqtt://broker"});
    // A relative site path comes back absolute, resolved against the current directory, so a later
    // change of directory does not alter which file is meant.
    EXPECT_EQ(site.site, (std::filesystem::current_path() / "site.yaml").string());
    EXPECT_EQ(site.cycles, 3ul);
    EXPECT_EQ(site.history, "/h.db");
    EXPECT_EQ(site.historyKeepSeconds, 86400);
    EXPECT_EQ(site.events, "/e.jsonl");
    EXPECT_EQ(site.mqtt, "mqtt://broker");
    EXPECT_TRUE(site.plugin.empty());
    // Asking for help is accepted next to --site, unlike the device and line options below.
    EXPECT_TRUE(Parse({"--site", "/s.yaml", "--help"}).help);
    EXPECT_TRUE(Parse({"--plugin", "/p.so", "--simulate"}).site.empty());

    // These options describe one line or one device, which the site file does itself. An option
    // added for a single device or line needs a case here too.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } kCases[] = {
        {{"--plugin", "/p.so"},
         "--plugin does not go with --site: each device in the site file names its plug-in"},
        {{"--port", "/dev/ttyS1"},
         "--port does not go with --site: the site file names each line's port"},
        {{"--simulate"}, "--simulate does not go with --site: "},
        {{"--baud", "19200"},
         "--baud does not go with --site: the site file sets each line's baud"},
        {{"--stop-bits", "2"}, "--stop-bits does not go with --site: "},
        {{"--retries", "0"}, "--retries does not go with --site: "},
        {{"--silence", "2"}, "--silence does not go with --site: "},
        {{"--offline-after", "2"}, "--offline-after does not go with --site: "},
        {{"--backoff", "2"}, "--backoff does not go with --site: "},
        {{"--backoff-limit", "2"}, "--backoff-limit does not go with --site: "},
        {{"--parity", "E"}, "--parity does not go with --site: "},
        {{"--slave", "2"},
         "--slave does not go with --site: the site file sets each device's slave"},
        {{"--data-id", "2"}, "--data-id does not go with --site: "},
        {{"--settings", "/s.json"}, "--settings does not go with --site: "},
        {{"--workdir", "/w"}, "--workdir does not go with --site: "},
        {{"--interval", "2"}, "--interval does not go with --site: "},
        {{"--timeout", "100"}, "--timeout does not go with --site: "},
        {{"--write", "1=2"}, "--write does not go with --site: "},
    };
    for (const auto& c : kCases) {
        // Each option is tried both before and after --site, because the refusal must not depend
        // on which of the two the parser meets first.
        for (const bool siteFirst : {true, false}) {
            std::vector<std::string> args = c.args;
            // Inserts two arguments at once, the option and its path, so they stay next to each
            // other at either end and never split another option from its value.
            args.insert(siteFirst ? args.begin() : args.end(), {"--site", "/s.yaml"});
            try {
                Parse(args);
                ADD_FAILURE() << "accepted: " << c.message;
            } catch (const tools::UsageError& error) {
                // A result of 0 from rfind with position 0 means that the message begins with the
                // expected text. This is stricter than the search in the test above, which accepts
                // the text anywhere.
                EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
            }
        }
    }
}

TEST(ReplyCheck, NamesWhyAFrameDoesNotAnswer) {
    // The request all frames are held against: one register read with function 3. A matching reply
    // carries 2 data bytes and is 3 + 2 + 2 = 7 bytes long with its header and CRC.
    const drvhost::ModbusRequest read{drvhost::ModbusRequest::Kind::ReadHolding, 4093, 1, {}};
    // An empty fault means the frame answers the request. Function byte 0x83 is 3 with the top bit
    // set, which is how Modbus marks an exception reply. The 9 bytes in the wrong-length case are
    // the 7 listed plus 2 of CRC.
    const struct {
        std::vector<unsigned char> frame;  // sealed with a CRC unless noted
        bool seal;
        const char* fault;
    } kCases[] = {
        {{1, 3, 2, 0x01, 0x02}, true, ""},
        {{1, 3, 2, 0x01, 0x02, 0x00, 0x00}, false, "CRC error"},
        {{2, 3, 2, 0x01, 0x02}, true, "reply from slave 2"},
        {{1, 0x83, 2}, true, "exception reply 2 (illegal data address)"},
        {{1, 4, 2, 0x01, 0x02}, true, "reply to function 4 instead of 3"},
        {{1, 3, 4, 0, 1, 0, 2}, true, "reply of 9 bytes does not answer read 4093 count 1"},
        {{1, 3}, false, "reply too short"},
    };
    for (const auto& c : kCases) {
        std::vector<unsigned char> frame = c.frame;
        // Sealing gives a frame a valid CRC, so that the check gets past it to the fault the case
        // is about. The unsealed frames are those meant to fail on the CRC or on their length.
        if (c.seal) FakeLine::Seal(frame);
        // The last argument is the slave that was asked, so a well-formed frame from slave 2 is
        // still a fault.
        EXPECT_EQ(drvhost::ReplyFault(read, frame, 1), c.fault);
    }
}

TEST(ModbusRequestFrames, PduOfEachKind) {
    using Kind = drvhost::ModbusRequest::Kind;
    // A PDU has neither slave address nor CRC. Registers go high byte first: 4245 is 0x1095 and
    // becomes 0x10, 0x95, followed by the count 6 as 0, 6.
    EXPECT_EQ((drvhost::ModbusRequest{Kind::ReadHolding, 4245, 6, {}}.Pdu()),
              (std::vector<unsigned char>{3, 0x10, 0x95, 0, 6}));
    // A single write sends the value where a read sends its count, so the last two bytes are the 3
    // to be written and not the count of 1.
    EXPECT_EQ((drvhost::ModbusRequest{Kind::WriteSingle, 4097, 1, {3}}.Pdu()),
              (std::vector<unsigned char>{6, 0x10, 0x01, 0, 3}));
    // A multiple write puts a byte count between the register count and the data: 2 registers take
    // 4 bytes, and 0x1234 follows as 0x12, 0x34.
    EXPECT_EQ((drvhost::ModbusRequest{Kind::WriteMultiple, 100, 2, {7, 0x1234}}.Pdu()),
              (std::vector<unsigned char>{16, 0, 100, 0, 2, 4, 0, 7, 0x12, 0x34}));
}

TEST(HistoryStore, KeepsRecordsPerDataIdAndGivesTheNewest) {
    TempDir dir;
    const unsigned char first[] = {1, 2, 3};
    const unsigned char second[] = {4, 5};
    const unsigned char other[] = {9};
    {
        // The inner block closes this store before the file is opened again, so what is read below
        // must have come from the file and not from memory.
        drvhost::HistoryStore store(dir / "h.db");
        store.Save(7, 100, first, sizeof first);
        store.Save(7, 100, second, sizeof second);  // same second: the later row wins
        store.Save(8, 200, other, sizeof other);
        // An empty record is a row too, and does not hold up the ones after it.
        EXPECT_TRUE(store.Save(9, 300, first, 0));
        EXPECT_TRUE(store.Save(10, 300, other, sizeof other));
    }
    drvhost::HistoryStore reopened(dir / "h.db");
    const auto newest = reopened.Newest(7);
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ(newest->time, 100);
    EXPECT_EQ(newest->bytes, (std::vector<unsigned char>{4, 5}));
    EXPECT_EQ(reopened.Newest(8)->bytes, (std::vector<unsigned char>{9}));
    // A stored record without bytes is still found, whereas data id 11, which was never saved,
    // gives an empty optional. Callers can tell the two apart.
    EXPECT_TRUE(reopened.Newest(9)->bytes.empty());
    EXPECT_EQ(reopened.Newest(10)->bytes, (std::vector<unsigned char>{9}));
    EXPECT_FALSE(reopened.Newest(11).has_value());
}

// Another process's connection to the history file.
class OtherConnection {
public:
    explicit OtherConnection(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
    // sqlite3_close refuses to close while a prepared statement is open, which is why Times()
    // finalizes its statement before it returns.
    ~OtherConnection() { sqlite3_close(db_); }
    // The object owns its handle, and a copy would close the same handle a second time.
    OtherConnection(const OtherConnection&) = delete;
    OtherConnection& operator=(const OtherConnection&) = delete;
    // Zero is SQLITE_OK. The tests assert on the result when they take or release a lock, since
    // without the lock the checks that follow would prove nothing.
    bool Run(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == 0; }
    // The times of the rows of data id 7, oldest first.
    std::vector<std::int64_t> Times() {
        std::vector<std::int64_t> times;
        sqlite3_stmt* select = nullptr;
        // The rows are sorted by id and not by time, so that the query does not itself put the
        // records into the time order the tests look for. The -1 makes SQLite read the statement
        // up to its terminating zero.
        sqlite3_prepare_v2(db_, "SELECT time FROM history WHERE data_id = 7 ORDER BY id", -1,
                           &select, nullptr);
        while (sqlite3_step(select) == SQLITE_ROW) times.push_back(sqlite3_column_int64(select, 0));
        sqlite3_finalize(select);
        return times;
    }

private:
    sqlite3* db_ = nullptr;
};

TEST(HistoryStore, RecordsThatMeetALockWaitAndAreStoredInOrderWithTheNext) {
    TempDir dir;
    const unsigned char record[] = {1, 2, 3};
    drvhost::HistoryStore::Settings settings;
    // Saves that meet the lock give up after about a millisecond instead of holding up the test.
    settings.busyTimeoutMs = 1;
    drvhost::HistoryStore store(dir / "h.db", settings);
    OtherConnection other(dir / "h.db");

    // BEGIN IMMEDIATE takes the write lock at once, while a plain BEGIN would take none until its
    // first statement. The store is opened before this, so the lock meets its saves and not its
    // opening.
    ASSERT_TRUE(other.Run("BEGIN IMMEDIATE"));
    // False means not stored yet, not lost: the record joins those that Pending() counts.
    EXPECT_FALSE(store.Save(7, 100, record, sizeof record));
    EXPECT_FALSE(store.Save(7, 101, record, sizeof record));
    EXPECT_EQ(store.LastError(), "database is locked");
    EXPECT_EQ(store.Pending(), 2u);
    ASSERT_TRUE(other.Run("COMMIT"));
    // Releasing the lock stores nothing by itself; the waiting records need another call on the
    // store to be written.
    EXPECT_TRUE(other.Times().empty());

    // This one save writes the two waiting records before its own, which gives the times 100, 101,
    // 102 and leaves nothing pending.
    EXPECT_TRUE(store.Save(7, 102, record, sizeof record));
    EXPECT_EQ(store.Pending(), 0u);
    EXPECT_EQ(other.Times(), (std::vector<std::int64_t>{100, 101, 102}));

    // At the end a record still locked out is given up and counted.
    ASSERT_TRUE(other.Run("BEGIN IMMEDIATE"));
    EXPECT_FALSE(store.Save(7, 103, record, sizeof record));
    // Finish() returns how many records it had to give up, here the one with time 103, because the
    // lock is still held.
    EXPECT_EQ(store.Finish(), 1u);
    ASSERT_TRUE(other.Run("COMMIT"));
    // A record given up is neither counted again nor stored later, although the lock is free now,
    // so the file stays at three rows.
    EXPECT_EQ(store.Finish(), 0u);
    EXPECT_EQ(other.Times().size(), 3u);
}

TEST(HistoryStore, RowsOlderThanTheKeptSpanGoWithTheCommitOfANewRecord) {
    TempDir dir;
    const unsigned char record[] = {1};
    drvhost::HistoryStore::Settings settings;
    settings.keepSeconds = 100;
    drvhost::HistoryStore store(dir / "h.db", settings);
    OtherConnection other(dir / "h.db");
    // After the third save the oldest row is exactly 1100 - 1000 = 100 seconds older than the
    // newest and still stays: a row goes only once it is older than the span. Age is measured
    // between record times, not against the wall clock.
    for (const std::int64_t time : {1000, 1050, 1100}) store.Save(7, time, record, sizeof record);
    EXPECT_EQ(other.Times(), (std::vector<std::int64_t>{1000, 1050, 1100}));
    store.Save(7, 1101, record, sizeof record);  // 1000 is now 101 s older
    EXPECT_EQ(other.Times(), (std::vector<std::int64_t>{1050, 1100, 1101}));

    // A store that keeps every row deletes none.
    drvhost::HistoryStore keepsAll(dir / "h.db");
    // Time 5000 is 3899 seconds after the newest row, far beyond the 100 seconds of the other
    // store, yet the three older rows remain and the count becomes four. The span belongs to the
    // store object, not to the file.
    keepsAll.Save(7, 5000, record, sizeof record);
    EXPECT_EQ(other.Times().size(), 4u);
}

// The sink says once that records wait for a locked history and once that
// they were stored; a save made while the device restores is not stored.
TEST(BenchSinkHistory, SaysWhenRecordsWaitAndWhenTheyAreStored) {
    TempDir dir;
    // Declared before the device so that it is destroyed after it: the code of a device made by a
    // plug-in must stay loaded until the device is gone.
    drvhost::LoadedPlugin plugin(QK_PLUGIN_PATH);
    const drvhost::DevicePtr created = plugin.CreateDevice();
    // The cast to a reference throws std::bad_cast if the plug-in makes some other kind of device,
    // which ends the test here instead of further down.
    auto& device = dynamic_cast<SPModbus&>(*created);
    // The id has to be 7 because OtherConnection::Times() reads the rows of that data id alone.
    device.SetDataId(7);
    drvhost::HistoryStore::Settings settings;
    settings.busyTimeoutMs = 1;
    drvhost::HistoryStore store(dir / "h.db", settings);
    drvhost::EventLog log;
    FakeClock clock;
    std::vector<std::string> said;
    // The sink keeps using the log, the clock, the store and the list of lines through references
    // and a pointer, so they are all declared before it and outlive it.
    drvhost::BenchSink sink(log, clock, &store,
                            [&](const std::string& line) { said.push_back(line); });
    OtherConnection other(dir / "h.db");
    const unsigned char record[] = {7, 0, 0, 0};

    ASSERT_TRUE(other.Run("BEGIN IMMEDIATE"));
    // Two saves meet the lock but only the first is reported, so a long lock does not fill the
    // console. The save after COMMIT stores all three records and brings the second message.
    sink.SaveDeviceHistory(device, record, sizeof record);
    sink.SaveDeviceHistory(device, record, sizeof record);
    ASSERT_TRUE(other.Run("COMMIT"));
    sink.SaveDeviceHistory(device, record, sizeof record);
    EXPECT_EQ(said, (std::vector<std::string>{
                        "history not stored yet: database is locked; the record waits to be "
                        "stored with the next one",
                        "history stored again, with the records that waited"}));
    EXPECT_EQ(other.Times().size(), 3u);

    sink.SetRestoring(true);
    // The lock is free here, so the row count can stay at three only because the sink is
    // restoring.
    sink.SaveDeviceHistory(device, record, sizeof record);
    sink.SetRestoring(false);
    EXPECT_EQ(other.Times().size(), 3u);
}

TEST(HistoryStore, RefusesAFileThatIsNoDatabase) {
    TempDir dir;
    // The file is 4096 bytes of plain text without the header of an SQLite database. SQLite
    // notices that on first reading the file, not on opening it, so the constructor has to touch
    // the content to refuse it.
    WriteText(dir / "h.db", std::string(4096, 'x'));
    try {
        drvhost::HistoryStore store(dir / "h.db");
        ADD_FAILURE() << "opened";
    } catch (const tools::UsageError& error) {
        // The message must name the file, as the user has to know which path to correct.
        EXPECT_NE(std::string(error.what()).find("history " + (dir / "h.db")), std::string::npos);
    }
}

TEST(HostSettingsFile, FillsAnalogueReportSettingsByFieldName) {
    Json::Value root;
    root["appSetting"]["b_mode"] = "1";
    Json::Value& ao = root["aoSetting"]["052106061"];
    ao["absEnabled"] = true;
    ao["absThreshold"] = 2.5;
    ao["percentEnabled"] = false;
    ao["percentThreshold"] = 10;
    ao["periodEnabled"] = true;
    ao["periodMinutes"] = 0.5;
    ao["lastReportTime"] = 1700000000;
    ao["lastReportValue"] = 220;
    const auto settings = drvhost::ParseHostSettings(root, "s.json");
    // The analogue settings are read out of the document without being taken from it, so the
    // device still receives the aoSetting part too.
    EXPECT_EQ(settings.device, root);  // handed on whole
    ASSERT_EQ(settings.aoSettings.count("052106061"), 1u);
    const auto& s = settings.aoSettings.at("052106061");
    EXPECT_TRUE(s.absEnabled);
    EXPECT_FLOAT_EQ(s.absThreshold, 2.5f);
    EXPECT_FALSE(s.percentEnabled);
    EXPECT_FLOAT_EQ(s.percentThreshold, 10.0f);
    EXPECT_TRUE(s.periodEnabled);
    EXPECT_FLOAT_EQ(s.periodMinutes, 0.5f);
    EXPECT_EQ(s.lastReportTime, 1700000000u);
    EXPECT_FLOAT_EQ(s.lastReportValue, 220.0f);

    // Values of the wrong JSON type are refused and not converted: the number 1 does not pass for
    // true, nor the text "2" for a number. A negative time is refused as well.
    const struct {
        const char* field;
        Json::Value value;
        const char* message;
    } kBad[] = {{"absEnabled", 1, "absEnabled must be true or false"},
                {"absThreshold", "2", "absThreshold must be a number"},
                {"lastReportTime", -1, "lastReportTime must be seconds since the epoch"}};
    for (const auto& bad : kBad) {
        Json::Value broken;
        broken["aoSetting"]["x"][bad.field] = bad.value;
        // The inner catch checks the wording and the outer EXPECT_THROW checks the type.
        EXPECT_THROW(
            {
                try {
                    drvhost::ParseHostSettings(broken, "s.json");
                } catch (const tools::UsageError& error) {
                    EXPECT_NE(std::string(error.what()).find(bad.message), std::string::npos);
                    // Without this rethrow EXPECT_THROW would see no exception and fail even when
                    // the message was right.
                    throw;
                }
            },
            tools::UsageError);
    }
}

TEST(HostSettingsFile, FindsTheSignalMapTheDeviceReads) {
    TempDir dir;
    Json::Value modeOne(Json::objectValue);
    // With no map file in the directory the answer is an empty path and not an error.
    EXPECT_EQ(drvhost::SignalMapFile(modeOne, dir.Path(), 5, "qk52v_dr"), "");
    const char* const kInOrderOfPreference[] = {"ini/vizudu/qk52v_dr.ini",
                                                "ini/vizudu/qk52v_dr.yaml",
                                                "ini/vizudu/5.ini",
                                                "ini/vizudu/5.yaml",
                                                "ini/qk52v_dr.ini",
                                                "ini/qk52v_dr.yaml",
                                                "ini/5.ini",
                                                "ini/5.yaml"};
    // The files are added one by one and none is removed, so each new file must win over all those
    // before it. The list therefore runs from the least preferred to the most preferred:
    // ini/5.yaml beats the other seven.
    for (const char* file : kInOrderOfPreference) {
        WriteText(dir / file, "");
        EXPECT_EQ(drvhost::SignalMapFile(modeOne, dir.Path(), 5, "qk52v_dr"), dir / file);
    }
    // All eight files still exist at this point, so the empty answer comes from the mode alone.
    Json::Value modeFive;
    modeFive["appSetting"]["b_mode"] = "5";
    EXPECT_EQ(drvhost::SignalMapFile(modeFive, dir.Path(), 5, "qk52v_dr"), "");
}

TEST(FailureSummary, SaysTheFirstOfARunAndCountsTheRest) {
    // In the last case 112 equal failures are one first failure and 111 repeats. Marks come at 10
    // and 100 repeats, reached in cycles 11 and 101, and the closing line gives the full 111. In
    // the case before it, the timeout of cycle 7 is told anew because cycle 6 completed and ended
    // the run.
    const struct {
        const char* what;
        std::vector<std::string> cycles;  // "" for a completed cycle, else its error
        std::vector<std::string> lines;   // said, Finish() included
    } kCases[] = {
        {"one failure", {"timeout"}, {"cycle 1 failed: timeout"}},
        {"a repeat",
         {"timeout", "timeout"},
         {"cycle 1 failed: timeout", "cycle 2 failed as cycle 1 did (1 time)"}},
        {"repeats closed by another failure and by a completed cycle",
         {"timeout", "timeout", "timeout", "CRC error", "CRC error", "", "timeout"},
         {"cycle 1 failed: timeout", "cycles 2 to 3 failed as cycle 1 did (2 times)",
          "cycle 4 failed: CRC error", "cycle 5 failed as cycle 4 did (1 time)",
          "cycle 7 failed: timeout"}},
        {"tenfold marks while a run lasts",
         std::vector<std::string>(112, "gone"),
         {"cycle 1 failed: gone", "cycles 2 to 11 failed as cycle 1 did (10 times so far)",
          "cycles 2 to 101 failed as cycle 1 did (100 times so far)",
          "cycles 2 to 112 failed as cycle 1 did (111 times)"}},
    };
    for (const auto& c : kCases) {
        std::vector<std::string> said;
        drvhost::FailureSummary summary([&](const std::string& line) { said.push_back(line); });
        unsigned long cycle = 0;
        for (const std::string& error : c.cycles) {
            // Completed cycles are counted too, so the numbers in the messages match the position
            // in the list.
            ++cycle;
            if (error.empty()) {
                summary.Completed();
            } else {
                summary.Failed(cycle, error);
            }
        }
        // Repeats are held back until something closes the run, so without this call a run that
        // lasts to the end would lose its closing line.
        summary.Finish();
        EXPECT_EQ(said, c.lines) << c.what;
    }
}

TEST(AlarmBoard, ReportsRaisingAndClearingOnce) {
    drvhost::AlarmBoard board;
    using Change = drvhost::AlarmBoard::Change;
    const drvhost::AlarmReport raised{2, "id1", "id1", "名", "名", true};
    // The two reports differ in the active flag alone, so the board has to recognise an alarm by
    // its other fields.
    drvhost::AlarmReport cleared = raised;
    cleared.active = false;
    // Clearing an alarm that was never raised is no change, so a device may report its inactive
    // alarms every cycle without causing messages.
    EXPECT_EQ(board.Report(cleared), Change::None);
    EXPECT_EQ(board.Report(raised), Change::Raised);
    EXPECT_EQ(board.Report(raised), Change::None);
    ASSERT_EQ(board.Active().size(), 1u);
    // The second and third fields are equal here and the id appears once, in brackets. In the
    // threshold report below they differ, and the text starts with the second field.
    EXPECT_EQ(board.Active()[0].Text(), "名 [id1]");
    EXPECT_EQ(board.Report(cleared), Change::Cleared);
    EXPECT_TRUE(board.Active().empty());
    const drvhost::AlarmReport threshold{2, "signal", "id001", "255", "above", true};
    EXPECT_EQ(threshold.Text(), "signal above [id001]");
}

TEST(ConsoleView, ShowsBothFeedsClimateStatesAndAlarms) {
    // The document is left incomplete on purpose: values it lacks must show as dashes, such as the
    // two other voltages in "230.1 - - V".
    Json::Value document;
    document["A路进线-电压线频率"] = 50.0;
    document["A路进线-A相电压"] = 230.12;
    document["B路进线-合相有功功率"] = -2549.0;
    document["B路进线-合相功率因数"] = -0.95;
    document["环境温度"] = 25.0;
    document["A路进线总开关状态"] = "分闸";
    document["更新时间"] = "2024-3-5 7:8:9";
    const std::vector<drvhost::AlarmReport> active{
        {2, "id", "id", "A路进线总开关分闸", "A路进线总开关分闸", true}};
    // Times go in as seconds and are shown in milliseconds with three decimals: 0.048125 becomes
    // 48.125 ms. Negative power and power factor are put in parentheses, and 230.12 V is rounded
    // to 230.1.
    const std::string view = drvhost::CycleView(4, 6, 0.048125, 0.0505, document, active);
    for (const char* piece :
         {"cycle 4: 6 requests in 48.125 ms, done in 50.500 ms, time 2024-3-5 7:8:9",
          "A  50.00 Hz  U 230.1 - - V", "(-2549) W", "(-0.950)", "25.0 °C  - %",
          "A路进线总开关状态 分闸", "alarms:\n    A路进线总开关分闸 [id]"}) {
        // Only pieces are searched for, so spacing between them may change freely; the whole view
        // is printed when a piece is not found.
        EXPECT_NE(view.find(piece), std::string::npos) << piece << "\n" << view;
    }
    // A null document must not break the view, and an empty alarm list is stated as such instead
    // of being left out.
    EXPECT_NE(drvhost::CycleView(1, 6, 0, 0, Json::Value(), {}).find("alarms: none"),
              std::string::npos);
}

}  // namespace
}  // namespace e2e
