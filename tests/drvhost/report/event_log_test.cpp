// The events file is a regular file or none yet: anything else (a FIFO no one
// reads, a device, a folder, a socket) is refused in one line, before the
// run writes anything and without waiting on it; a regular file is appended
// to, and a write that fails is said once.
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/e2e_support.h"
#include "tests/support/watchdog.h"
#include "tools/common/command_line.h"
#include "tools/drvhost/report/event_log.h"

namespace drvhost {
namespace {

namespace fs = std::filesystem;
using e2e::TempDir;

// A socket bound at `path`, closed when this goes (the name stays).
class BoundSocket {
public:
    explicit BoundSocket(const std::string& path) : fd_(socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }
    ~BoundSocket() { close(fd_); }
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;

private:
    int fd_;
};

struct NotAFile {
    const char* what;
    std::function<std::string(const TempDir&)> make;  // gives the path
    const char* kind;
};

const NotAFile kNotFiles[] = {
    {"FIFO without a reader",
     [](const TempDir& dir) {
         EXPECT_EQ(mkfifo((dir / "events").c_str(), 0600), 0);
         return dir / "events";
     },
     "a FIFO"},
    {"link to a FIFO",
     [](const TempDir& dir) {
         EXPECT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
         fs::create_symlink("fifo", dir / "events");
         return dir / "events";
     },
     "a FIFO"},
    {"writable device", [](const TempDir&) { return std::string("/dev/null"); },
     "a character device"},
    {"folder",
     [](const TempDir& dir) {
         fs::create_directory(dir / "events");
         return dir / "events";
     },
     "a directory"},
};

TEST(EventLog, AnythingButARegularFileIsRefusedAtTheCheckAndAtOpen) {
    for (const NotAFile& c : kNotFiles) {
        TempDir dir;
        const std::string path = c.make(dir);
        const std::string said =
            "cannot write events file " + path + ": it is " + c.kind + ", not a regular file";
        try {
            EventLog::CheckPath(path);
            ADD_FAILURE() << c.what << ": passed the check";
        } catch (const tools::UsageError& error) {
            EXPECT_EQ(error.what(), said) << c.what;
        }
        // Open refuses it as well (it is swapped in after the check), at once.
        test_support::RunWithin(std::chrono::seconds(5), c.what, [&] {
            EventLog log;
            try {
                log.Open(path);
                ADD_FAILURE() << c.what << ": opened";
            } catch (const tools::UsageError& error) {
                EXPECT_EQ(error.what(), said) << c.what;
            }
            EXPECT_FALSE(log.Keeps()) << c.what;
        });
    }
    TempDir dir;
    const BoundSocket socket(dir / "events");
    EXPECT_THROW(EventLog::CheckPath(dir / "events"), tools::UsageError);
}

TEST(EventLog, ARegularFileOrNoneIsTakenAndAppendedTo) {
    TempDir dir;
    EventLog::CheckPath(dir / "new.jsonl");
    EXPECT_FALSE(fs::exists(dir / "new.jsonl")) << "the check created the file";
    e2e::WriteText(dir / "old.jsonl", "{\"event\":\"earlier\"}\n");
    fs::create_symlink("old.jsonl", dir / "link.jsonl");
    EventLog::CheckPath(dir / "link.jsonl");
    for (const std::string name : {"new.jsonl", "link.jsonl"}) {
        EventLog log(dir / name);
        log.ForDevice(7).Error("one");
        log.Error("two");
    }
    const auto fresh = e2e::ReadJsonLines(dir / "new.jsonl");
    ASSERT_EQ(fresh.size(), 2u);
    EXPECT_EQ(fresh[0]["message"], "one");
    EXPECT_EQ(fresh[0]["dataId"], 7);
    EXPECT_FALSE(fresh[1].isMember("dataId"));
    const auto appended = e2e::ReadJsonLines(dir / "old.jsonl");
    ASSERT_EQ(appended.size(), 3u);
    EXPECT_EQ(appended[0]["event"], "earlier");
    EXPECT_EQ(appended[2]["message"], "two");
}

// The file size limit makes every write fail (EFBIG), as a full disk would.
TEST(EventLog, AFailedWriteIsSaidOnceAndNothingIsWrittenAfter) {
    TempDir dir;
    e2e::WriteText(dir / "events.jsonl", std::string(4096, '#'));
    std::vector<std::string> said;
    EventLog log;
    log.Open(dir / "events.jsonl", [&said](const std::string& line) { said.push_back(line); });
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit low = old;
    low.rlim_cur = 4096;
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
    log.Error("lost");
    log.Error("lost too");
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    signal(SIGXFSZ, oldHandler);
    log.Error("after");
    EXPECT_TRUE(log.Failed());
    EXPECT_FALSE(log.Keeps());
    EXPECT_EQ(said, std::vector<std::string>{"cannot write events file " + dir / "events.jsonl" +
                                             ": " + std::strerror(EFBIG)});
    EXPECT_EQ(fs::file_size(dir / "events.jsonl"), 4096u);
}

}  // namespace
}  // namespace drvhost
