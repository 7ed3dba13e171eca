// Bad input to drvhost and qk52v-sim: one clear line on standard error and
// exit status 2, never a crash.
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "tests/support/e2e_support.h"

namespace e2e {
namespace {

// One refusal told as data: ExpectNothingWritten writes the files and passes on the options, and
// ExpectOneLineAndStatusTwo looks for the message pieces. Both options and pieces go through
// InDir, so a path can be given with "@" before the directory exists.
struct BadInput {
    const char* what;
    // Files the case needs, relative to its directory: path and content.
    std::vector<std::pair<std::string, std::string>> files;
    // Options; "@" stands for the case's directory.
    std::vector<std::string> options;
    // Pieces the one line must hold; "@" stands for the case's directory.
    std::vector<std::string> message;
};

// GoogleTest finds this overload by argument-dependent lookup and names a failing case by its text
// instead of dumping the bytes of the struct.
void PrintTo(const BadInput& c, std::ostream* out) {
    *out << c.what;
}

// Runs argv as a child process with its output kept in the files out and err inside dir, then
// checks the exit status first and the text second. Since both files lie directly in dir, a caller
// that wants to see what the program itself wrote has to look elsewhere, as ExpectNothingWritten
// does with its own folder.
void ExpectOneLineAndStatusTwo(const TempDir& dir, const std::vector<std::string>& argv,
                               const std::vector<std::string>& message) {
    ChildProcess child(argv, dir / "out", dir / "err");
    // The wait comes before the read of err, so the text is complete when it is checked. The limit
    // of 20 seconds matters for inputs that could block or never end, such as a FIFO or /dev/zero.
    EXPECT_EQ(child.Wait(std::chrono::seconds(20)), 2);
    const std::string err = ReadText(dir / "err");
    // Exactly one line: a silent exit fails here just as a second line does.
    EXPECT_EQ(Lines(err).size(), 1u) << err;
    for (const std::string& piece : message) {
        // Each piece is searched for on its own, so neither the order of the pieces nor the text
        // between them is checked. That lets a case leave out wording that varies, such as a
        // system's own error text.
        EXPECT_NE(err.find(InDir(piece, dir)), std::string::npos) << err;
    }
}

// The fixture holds no state; it exists because a suite is instantiated by its fixture's name,
// which keeps these cases apart from the site file cases that share the same parameter type.
class DrvhostBadInput : public ::testing::TestWithParam<BadInput> {};

// drvhost with `options` ('@' standing for the test's folder), and the built
// plug-in unless the options name one or a site file does.
std::vector<std::string> DrvhostArgv(const std::vector<std::string>& options, const TempDir& dir) {
    std::vector<std::string> argv{QK_DRVHOST_PATH};
    bool hasPlugin = false;
    for (const std::string& option : options) {
        argv.push_back(InDir(option, dir));
        // The option is compared as written and as a word of its own, so a case has to give
        // "--plugin" and its path as two entries. With "--site" the plug-ins are named per device
        // in the site file instead.
        hasPlugin = hasPlugin || option == "--plugin" || option == "--site";
    }
    // Without this a case about, say, a bad port could be refused for its lack of a plug-in. The
    // pair goes last, behind the case's own options.
    if (!hasPlugin) argv.insert(argv.end(), {"--plugin", QK_PLUGIN_PATH});
    return argv;
}

// The case's options with a history and an events file: a refused run
// creates neither.
void ExpectNothingWritten(const TempDir& dir, const BadInput& c) {
    // Paths such as work/ini/1.ini are written with no folder made here, so the cases rely on
    // WriteText to create the parents.
    for (const auto& [path, content] : c.files) WriteText(dir / path, content);
    std::vector<std::string> options = c.options;
    // Both output files are asked for in every case, so that an empty folder afterwards means the
    // run held back, not that it had nothing to write.
    options.insert(options.end(),
                   {"--history", "@/kept/history.db", "--events", "@/kept/events.jsonl"});
    // The folder must exist before the run: is_empty throws for a path that is missing, and a
    // missing folder could be a reason of its own to refuse. It is separate from dir because the
    // case's files, out and err already lie there.
    std::filesystem::create_directory(dir / "kept");
    ExpectOneLineAndStatusTwo(dir, DrvhostArgv(options, dir), c.message);
    // Looking at the whole folder instead of the two names also catches side files, such as a
    // journal that SQLite puts next to a database.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "kept")) << "a refused run wrote a file";
}

TEST_P(DrvhostBadInput, GivesOneLineAndStatusTwo) {
    TempDir dir;
    ExpectNothingWritten(dir, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DrvhostBadInput,
    ::testing::Values(
        BadInput{"missing plug-in",
                 {},
                 {"--plugin", "@/none.so", "--port", "@/line"},
                 {"drvhost: --plugin: plug-in file @/none.so does not exist"}},
        BadInput{"plug-in without get_providers",
                 {},
                 {"--plugin", QK_NO_PROVIDERS_PATH, "--port", "@/line"},
                 {"has no get_providers"}},
        BadInput{"file that is no shared object",
                 {{"fake.so", "not a library\n"}},
                 {"--plugin", "@/fake.so", "--port", "@/line"},
                 {"cannot load plug-in @/fake.so"}},
        // Read only as far as the loader reads it: a device never ends.
        BadInput{"plug-in that is a device",
                 {},
                 {"--plugin", "/dev/zero", "--port", "@/line"},
                 {"drvhost: cannot load plug-in /dev/zero: "}},
        BadInput{"settings that are not JSON",
                 {{"settings.json", "{\n  \"appSetting\": {\n    \"b_mode\": 1,,\n  }\n}\n"}},
                 {"--settings", "@/settings.json", "--port", "@/line"},
                 {"settings file @/settings.json is not JSON: line 3, column"}},
        BadInput{"settings that are no object",
                 {{"settings.json", "[1, 2]"}},
                 {"--settings", "@/settings.json", "--port", "@/line"},
                 {"settings file @/settings.json: the top level must be a JSON object"}},
        BadInput{"analogue-report setting with an unknown field",
                 {{"settings.json", R"({"aoSetting": {"052106061": {"absEnabld": true}}})"}},
                 {"--settings", "@/settings.json", "--port", "@/line"},
                 {"aoSetting \"052106061\" has an unknown field absEnabld"}},
        BadInput{"map file the plug-in rejects",
                 {{"work/ini/1.ini", "[AI]\nA路进线-A相电压=052100060,电压\n"}},
                 {"--workdir", "@/work", "--port", "@/line"},
                 {"rejected signal map file @/work/ini/1.ini: ", "ALARM"}},
        BadInput{"serial port that is a folder",
                 {{"folder/file", ""}},
                 {"--port", "@/folder"},
                 {"drvhost: serial port @/folder is not a serial device but a directory"}},
        BadInput{"serial port that is no terminal",
                 {{"plain-file", ""}},
                 {"--port", "@/plain-file"},
                 {"drvhost: serial port @/plain-file is not a serial device but a regular file"}},
        BadInput{"serial port that is a device but no terminal",
                 {},
                 {"--port", "/dev/null"},
                 {"drvhost: cannot open serial port /dev/null: "}},
        BadInput{
            "unknown option", {}, {"--port", "@/line", "--colour"}, {"unknown option --colour"}},
        BadInput{"neither port nor simulator", {}, {}, {"--port DEVICE and --simulate"}},
        BadInput{"write without a value",
                 {},
                 {"--port", "@/line", "--write", "4097"},
                 {"--write 4097: expected ADDR=VALUE"}},
        BadInput{"write value out of range",
                 {},
                 {"--port", "@/line", "--write", "4097=70000"},
                 {"\"70000\" is not a register value"}},
        BadInput{"interval that is no number",
                 {},
                 {"--port", "@/line", "--interval", "fast"},
                 {"--interval: fast is not a number from 0.001 to 86400"}},
        BadInput{"site with a port",
                 {},
                 {"--site", "@/site.yaml", "--port", "@/line"},
                 {"drvhost: --port does not go with --site: the site file names each line's port"}},
        BadInput{"site with a write",
                 {},
                 {"--write", "4097=0", "--site", "@/site.yaml"},
                 {"drvhost: --write does not go with --site: "}}),
    NameOfCase{});

// A site file the run refuses before it opens any line.
class DrvhostBadSiteFile : public ::testing::TestWithParam<BadInput> {};

// Every case here passes "--site", so DrvhostArgv adds no plug-in, while the history and events
// options are still appended and must leave no file behind.
TEST_P(DrvhostBadSiteFile, GivesOneLineAndStatusTwo) {
    TempDir dir;
    ExpectNothingWritten(dir, GetParam());
}

// The built plug-in on a simulated line, once per data id.
std::string SimulatedSite(std::initializer_list<const char*> dataIds) {
    std::string text = "lines:\n  - port: simulate\n    devices:\n";
    int slave = 0;
    for (const char* dataId : dataIds) {
        // Counting up before use gives slaves 1, 2, 3 and so on. Distinct addresses leave a
        // repeated data id as the only clash between devices. Each device takes one line, which
        // keeps the line numbers easy to work out.
        text += std::string("      - {plugin: ") + QK_PLUGIN_PATH +
                ", slave: " + std::to_string(++slave) + ", dataId: " + dataId + "}\n";
    }
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DrvhostBadSiteFile,
    ::testing::Values(
        BadInput{"missing site file",
                 {},
                 {"--site", "@/none.yaml"},
                 {"drvhost: site file @/none.yaml: does not exist"}},
        BadInput{"site file that is not YAML",
                 {{"site.yaml", "lines:\n  - port: [simulate\n"}},
                 {"--site", "@/site.yaml"},
                 {"drvhost: site file @/site.yaml, line 3: not YAML: "}},
        BadInput{"line speed that is none",
                 {{"site.yaml", "lines:\n  - port: simulate\n    baud: 12345\n"}},
                 {"--site", "@/site.yaml"},
                 {"drvhost: site file @/site.yaml, line 3: key \"baud\": 12345 is not a line "
                  "speed"}},
        BadInput{"plug-in that does not exist",
                 {{"site.yaml",
                   "lines:\n  - port: simulate\n    devices:\n"
                   "      - {plugin: none.so, slave: 1, dataId: 1}\n"}},
                 {"--site", "@/site.yaml"},
                 {"drvhost: site file @/site.yaml, line 4: key \"plugin\": plug-in file "
                  "@/none.so does not exist"}},
        BadInput{"data id used twice",
                 {{"site.yaml", SimulatedSite({"101", "102", "101"})}},
                 {"--site", "@/site.yaml"},
                 {"drvhost: site file @/site.yaml, line 6: key \"dataId\": data id 101 is "
                  "already given at line 4"}}),
    NameOfCase{});

// Input that takes more than a file's text to make: deep nesting, damaged
// binary files, files that are not regular files.
struct MadeBadInput {
    const char* what;
    // Called with the fresh directory before the program starts. The makers return void because
    // GoogleTest's ASSERT macros need that; a failed one leaves only the maker, so the test body
    // still goes on, already marked as failed.
    std::function<void(const TempDir&)> make;
    std::vector<std::string> options;  // "@" stands for the case's directory
    std::vector<std::string> message;
};

void PrintTo(const MadeBadInput& c, std::ostream* out) {
    *out << c.what;
}

void MakeDeepSettings(const TempDir& dir) {
    // The 5000 opening and 5000 closing brackets balance, so the text is well-formed JSON and
    // depth alone is the reason to refuse it.
    WriteText(dir / "settings.json",
              "{\"appSetting\": " + std::string(5000, '[') + std::string(5000, ']') + "}");
}

// A history of a few hundred rows whose pages after the first are garbage.
void MakeDamagedHistory(const TempDir& dir) {
    const std::string path = dir / "history.db";
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // The recursive query counts from 1 to 300, one row each. The 221-byte blobs alone come to
    // 66300 bytes, which is more than sixteen pages of 4096, so plenty of table and index lies
    // beyond the first page.
    sqlite3_exec(db,
                 "CREATE TABLE history (id INTEGER PRIMARY KEY AUTOINCREMENT, data_id INTEGER "
                 "NOT NULL, time INTEGER NOT NULL, record BLOB NOT NULL);"
                 "CREATE INDEX history_by_data_id ON history (data_id, id);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                 "INSERT INTO history (data_id, time, record) SELECT 1, i, zeroblob(221) FROM n;",
                 nullptr, nullptr, nullptr);
    // Closed before the file is touched directly, so that SQLite has written everything and holds
    // no lock or cached page while the bytes are replaced.
    sqlite3_close(db);
    const auto size = std::filesystem::file_size(path);
    // Makes sure there are pages to damage, and keeps size - 4096 below from wrapping round, as it
    // is unsigned.
    ASSERT_GT(size, 4 * 4096u);
    // Opening with both in and out keeps the present content; out alone would empty the file.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    // Skips the first page, which holds the database header and the start of the schema. The file
    // is thus still recognised as a database, and the expected error is "malformed" rather than
    // one about the file type.
    file.seekp(4096);
    // Fills exactly up to the old end, so the length still fits the page count in the header: a
    // file of 81920 bytes gets 77824 bytes of garbage.
    file << std::string(size - 4096, '\xA5');
}

// A log left beside the history that the run could not write.
void MakeHistoryLogFolder(const TempDir& dir) {
    // SQLite keeps a database's write-ahead log under its name plus "-wal". Only that folder is
    // made; history.db itself does not exist when the run starts.
    std::filesystem::create_directory(dir / "history.db-wal");
}

void MakeCutPlugin(const TempDir& dir) {
    std::filesystem::copy_file(QK_PLUGIN_PATH, dir / "cut.so");
    // The start of the file, with its ELF header, survives, so it still looks like a shared
    // object. The built plug-in must be larger than 65536 bytes, since resize_file would lengthen
    // a smaller one. The case's message repeats the number, so change both together.
    std::filesystem::resize_file(dir / "cut.so", 65536);
}

void MakeMapWithModeObject(const TempDir& dir) {
    // Both sections are present, though empty, so that the refusal comes from the settings and not
    // from a map without [ALARM].
    WriteText(dir / "work/ini/1.ini", "[AI]\n[ALARM]\n");
    WriteText(dir / "settings.json", R"({"appSetting": {"b_mode": {"mode": 1}}})");
}

void MakeFifoMap(const TempDir& dir) {
    std::filesystem::create_directories(dir / "work/ini");
    // Opening a FIFO for reading blocks until a writer comes, and none does here, so the program
    // has to check the kind of file before opening it in the ordinary way. The folders are made
    // first because mkfifo creates no parents.
    ASSERT_EQ(mkfifo((dir / "work/ini/1.yaml").c_str(), 0600), 0);
}

void MakeDeviceMap(const TempDir& dir) {
    std::filesystem::create_directories(dir / "work/ini");
    // The message calls the map a character device, so the kind is judged by what the link points
    // to. Reading it to the end would never finish.
    std::filesystem::create_symlink("/dev/zero", dir / "work/ini/1.ini");
}

class DrvhostMadeBadInput : public ::testing::TestWithParam<MadeBadInput> {};

// Unlike ExpectNothingWritten this checks the events file only: the history cases name their own
// history, and one of them has to exist beforehand.
TEST_P(DrvhostMadeBadInput, GivesOneLineAndStatusTwo) {
    TempDir dir;
    // Must come before the run, as the files made here are what the options point to.
    GetParam().make(dir);
    // A copy, because GetParam returns a const reference to the shared case.
    std::vector<std::string> options = GetParam().options;
    options.insert(options.end(), {"--events", "@/events.jsonl"});
    ExpectOneLineAndStatusTwo(dir, DrvhostArgv(options, dir), GetParam().message);
    EXPECT_FALSE(std::filesystem::exists(dir / "events.jsonl")) << "a refused run wrote events";
}

// The history cases use "--simulate", so no port is needed and the history is what gets refused.
// The message for the cut plug-in is given in two pieces because the figures between them depend
// on how the plug-in was built, while 65536 is fixed by MakeCutPlugin.
INSTANTIATE_TEST_SUITE_P(
    Cases, DrvhostMadeBadInput,
    ::testing::Values(
        MadeBadInput{"settings nested too deeply",
                     MakeDeepSettings,
                     {"--settings", "@/settings.json", "--port", "@/line"},
                     {"drvhost: settings file @/settings.json is not JSON this program reads: "}},
        MadeBadInput{"history with damaged pages",
                     MakeDamagedHistory,
                     {"--simulate", "--history", "@/history.db", "--cycles", "0"},
                     {"drvhost: cannot use history @/history.db: database disk image is "
                      "malformed"}},
        MadeBadInput{"history whose log is a folder",
                     MakeHistoryLogFolder,
                     {"--simulate", "--history", "@/history.db", "--cycles", "1"},
                     {"drvhost: cannot open history @/history.db: @/history.db-wal is not a "
                      "regular file"}},
        MadeBadInput{"plug-in cut short",
                     MakeCutPlugin,
                     {"--plugin", "@/cut.so", "--port", "@/line"},
                     {"drvhost: cannot load plug-in @/cut.so: the file is cut short: segment",
                      "the file has 65536"}},
        MadeBadInput{"mode that is an object",
                     MakeMapWithModeObject,
                     {"--settings", "@/settings.json", "--workdir", "@/work", "--port", "@/line"},
                     {"drvhost: the plug-in rejected settings file @/settings.json: appSetting "
                      "b_mode is an object, not a mode number"}},
        MadeBadInput{"signal map that is a FIFO",
                     MakeFifoMap,
                     {"--workdir", "@/work", "--port", "@/line"},
                     {"drvhost: signal map file @/work/ini/1.yaml: is a FIFO, not a regular file"}},
        MadeBadInput{"signal map that is a character device",
                     MakeDeviceMap,
                     {"--workdir", "@/work", "--port", "@/line"},
                     {"drvhost: signal map file @/work/ini/1.ini: is a character device, not a "
                      "regular file"}}),
    NameOfCase{});

struct SimBadInput {
    const char* what;
    // A pointer instead of a string, so that null (write no file) differs from empty content. It
    // is read only when the test runs, so it must point to something lasting, such as a literal or
    // the namespace-scope kNestedTooDeep.
    const char* registers;  // content of registers.json, or null for none
    std::vector<std::string> options;
    const char* message;
    // The default lets the other cases leave this last member out.
    const char* fifo = nullptr;  // a FIFO to make in the case's directory
};

// Arrays nested deeper than jsoncpp's reader goes (1000 levels).
const std::string kNestedTooDeep(1100, '[');

void PrintTo(const SimBadInput& c, std::ostream* out) {
    *out << c.what;
}

class SimulatorBadInput : public ::testing::TestWithParam<SimBadInput> {};

// Builds the simulator's command line from the case alone: unlike DrvhostArgv nothing is added, so
// an option under test meets no others than those listed.
TEST_P(SimulatorBadInput, GivesOneLineAndStatusTwo) {
    TempDir dir;
    if (GetParam().registers != nullptr) WriteText(dir / "registers.json", GetParam().registers);
    if (GetParam().fifo != nullptr) {
        // The assertion stands in the test body itself, so a failure ends the test before the
        // simulator starts.
        ASSERT_EQ(mkfifo((dir / GetParam().fifo).c_str(), 0600), 0);
    }
    std::vector<std::string> argv{QK_SIM_PATH};
    for (const std::string& option : GetParam().options) argv.push_back(InDir(option, dir));
    ExpectOneLineAndStatusTwo(dir, argv, {GetParam().message});
}

// Several cases sit just past a limit: address 4251 after 4250, value 65536 after 65535. In
// "1-3,2" the range already covers 2, so the second entry is the repeat; "1-" leaves nothing after
// the dash, so the message quotes an empty text. "9=@/registers.json" needs InDir to replace an
// "@" in the middle of an option, and the folder case a lone "@". The 1100 brackets are never
// closed, but the depth limit is reached before the text ends.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimulatorBadInput,
    ::testing::Values(
        SimBadInput{"address",
                    R"({"4251": 1})",
                    {"--pty", "@/line", "--registers", "@/registers.json"},
                    "\"4251\" is not a register address from 0 to 4250"},
        SimBadInput{"value",
                    R"({"7": 65536})",
                    {"--pty", "@/line", "--registers", "@/registers.json"},
                    "register 7 needs a whole number from 0 to 65535"},
        SimBadInput{"syntax",
                    "{\"7\": }",
                    {"--pty", "@/line", "--registers", "@/registers.json"},
                    "registers file @/registers.json is not JSON: line 1, column"},
        SimBadInput{"probability",
                    nullptr,
                    {"--pty", "@/line", "--drop", "2"},
                    "--drop: \"2\" is not a number from 0 to 1"},
        SimBadInput{"no line",
                    nullptr,
                    {"--static"},
                    "give exactly one of --port DEVICE, --pty LINK and --listen ADDR:PORT"},
        SimBadInput{"port",
                    nullptr,
                    {"--port", "@/no-such-port"},
                    "cannot open serial port @/no-such-port: No such file or directory"},
        SimBadInput{"link in a folder that does not exist",
                    nullptr,
                    {"--pty", "@/none/line"},
                    "--pty @/none/line: cannot make the link: No such file or directory"},
        SimBadInput{"registers file that is a FIFO",
                    nullptr,
                    {"--pty", "@/line", "--registers", "@/scenario"},
                    "registers file @/scenario is not a regular file",
                    "scenario"},
        SimBadInput{"registers file that is a device",
                    nullptr,
                    {"--pty", "@/line", "--registers", "/dev/zero"},
                    "registers file /dev/zero is not a regular file"},
        SimBadInput{"registers file that is a folder",
                    nullptr,
                    {"--pty", "@/line", "--registers", "@"},
                    "registers file @ is not a regular file"},
        SimBadInput{"registers nested beyond the reader's limit",
                    kNestedTooDeep.c_str(),
                    {"--pty", "@/line", "--registers", "@/registers.json"},
                    "registers file @/registers.json is not JSON this program reads: "},
        SimBadInput{"parity",
                    nullptr,
                    {"--pty", "@/line", "--parity", "X"},
                    "--parity: \"X\" is not N, E or O"},
        SimBadInput{"stop bits",
                    nullptr,
                    {"--pty", "@/line", "--stop-bits", "3"},
                    "--stop-bits: \"3\" is not a whole number from 1 to 2"},
        SimBadInput{"broadcast address as a slave",
                    nullptr,
                    {"--pty", "@/line", "--slaves", "0-3"},
                    "--slaves: \"0\" is not a slave address from 1 to 247"},
        SimBadInput{"slave range backwards",
                    nullptr,
                    {"--pty", "@/line", "--slaves", "4-1"},
                    "--slaves: \"4-1\" runs backwards"},
        SimBadInput{"slave listed twice",
                    nullptr,
                    {"--pty", "@/line", "--slaves", "1-3,2"},
                    "--slaves: slave 2 is listed twice"},
        SimBadInput{"slave list that is no list",
                    nullptr,
                    {"--pty", "@/line", "--slaves", "1-"},
                    "--slaves: \"\" is not a slave address from 1 to 247"},
        SimBadInput{"one slave and several",
                    nullptr,
                    {"--pty", "@/line", "--slave", "1", "--slaves", "1-2"},
                    "give --slave N or --slaves LIST, not both"},
        SimBadInput{"scenario for a slave not served",
                    "{}",
                    {"--pty", "@/line", "--slaves", "1-4", "--registers", "9=@/registers.json"},
                    "--registers 9=@/registers.json: slave 9 is not served (see --slaves)"},
        SimBadInput{"silent slave not served",
                    nullptr,
                    {"--pty", "@/line", "--slaves", "1-4", "--silent", "5"},
                    "--silent: slave 5 is not served (see --slaves)"},
        SimBadInput{"silence that is no truth value",
                    R"({"silent": "yes"})",
                    {"--pty", "@/line", "--slaves", "1-2", "--registers", "2=@/registers.json"},
                    "registers file @/registers.json: \"silent\" needs true or false"}),
    NameOfCase{});

}  // namespace
}  // namespace e2e
