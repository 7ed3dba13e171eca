// The history file and its write-ahead log and shared memory are checked
// for writing when they are opened: SQLite would take a file it cannot
// write read-only and then fail every row.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/drvhost/store/history_fixture.h"
#include "tests/support/e2e_support.h"
#include "tools/common/command_line.h"

namespace e2e {
namespace {

// A history file that a run stored a row in and left its -wal and -shm
// beside, as a run killed at the wrong time leaves them.
void LeftBehind(const std::string& path) {
    drvhost::HistoryStore store(path);
    const unsigned char record[] = {1};
    ASSERT_TRUE(store.Save(7, 100, record, sizeof record));
    std::filesystem::copy_file(path + "-wal", path + ".wal-copy");
    std::filesystem::copy_file(path + "-shm", path + ".shm-copy");
}

void PutBack(const std::string& path, const char* suffix) {
    std::filesystem::rename(path + "." + suffix + "-copy", path + "-" + suffix);
}

void ReadOnly(const std::string& file) {
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
}

struct Unwritable {
    const char* what;
    std::function<void(const std::string& path)> make;
    const char* file;  // the one named, after the history's path
    const char* fault;
    bool permissions;  // stops only a user other than root
};

// Opening the history refuses each case with the line naming its file.
void ExpectRefused(const std::vector<Unwritable>& cases, bool permissions) {
    for (const Unwritable& test : cases) {
        if (test.permissions != permissions) continue;
        SCOPED_TRACE(test.what);
        TempDir dir;
        const std::string path = dir / "h.db";
        test.make(path);
        if (::testing::Test::HasFatalFailure()) return;
        try {
            HistoryWriter writer(path);
            ADD_FAILURE() << "opened";
        } catch (const tools::UsageError& error) {
            std::string expected = "cannot open history " + path;
            expected += ": ";
            expected += path;
            expected += test.file;
            expected += test.fault;
            EXPECT_EQ(error.what(), expected);
        }
    }
}

const std::vector<Unwritable>& UnwritableCases() {
    static const std::vector<Unwritable> kCases = {
        {"log that is a folder",
         [](const std::string& path) {
             LeftBehind(path);
             std::filesystem::remove(path + ".wal-copy");
             std::filesystem::create_directory(path + "-wal");
         },
         "-wal", " is not a regular file", false},
        {"shared memory that is a FIFO",
         [](const std::string& path) {
             LeftBehind(path);
             ASSERT_EQ(mkfifo((path + "-shm").c_str(), 0600), 0);
         },
         "-shm", " is not a regular file", false},
        {"history that is a folder",
         [](const std::string& path) { std::filesystem::create_directory(path); }, "",
         " is not a regular file", false},
        {"history that is a device",
         [](const std::string& path) { std::filesystem::create_symlink("/dev/null", path); }, "",
         " is not a regular file", false},
        {"read-only log",
         [](const std::string& path) {
             LeftBehind(path);
             PutBack(path, "wal");
             ReadOnly(path + "-wal");
         },
         "-wal", " cannot be read and written: Permission denied", true},
        {"read-only shared memory",
         [](const std::string& path) {
             LeftBehind(path);
             PutBack(path, "shm");
             ReadOnly(path + "-shm");
         },
         "-shm", " cannot be read and written: Permission denied", true},
        {"read-only history",
         [](const std::string& path) {
             LeftBehind(path);
             ReadOnly(path);
         },
         "", " cannot be read and written: Permission denied", true},
    };
    return kCases;
}

TEST(WritableDatabase, RefusesAHistoryLogOrSharedMemoryThatIsNoRegularFileNamingIt) {
    ExpectRefused(UnwritableCases(), false);
}

TEST(WritableDatabase, RefusesAHistoryLogOrSharedMemoryTheUserCannotWriteNamingIt) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes whatever the mode bits say";
    ExpectRefused(UnwritableCases(), true);
}

// A store the checks pass still writes: the files a run leaves beside the
// history, and a history not yet made.
TEST(WritableDatabase, OpensAHistoryWithItsFilesLeftBehindOrNone) {
    TempDir dir;
    const std::string path = dir / "h.db";
    {
        HistoryWriter fresh(path);
        ASSERT_TRUE(fresh.Cycle(7, 100, {{"v", 1.0}}));
    }
    LeftBehind(path);
    PutBack(path, "wal");
    PutBack(path, "shm");
    HistoryWriter again(path);
    EXPECT_TRUE(again.Cycle(7, 101, {{"v", 1.0}}));
    EXPECT_EQ(QueryNumber(path, "SELECT count(*) FROM history"), 3);
}

}  // namespace
}  // namespace e2e
