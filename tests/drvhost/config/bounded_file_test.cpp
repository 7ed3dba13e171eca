// The one reader of the files drvhost is given by name: a regular file or a
// link to one, read up to a limit; anything else refused in one line that
// names the file and says what it is.
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "tests/support/e2e_support.h"
#include "tools/common/command_line.h"
#include "tools/drvhost/config/bounded_file.h"

namespace drvhost {
namespace {

namespace fs = std::filesystem;
using e2e::TempDir;

// Runs the bounded reader against real files in a fresh TempDir and checks what comes back: bytes
// and mode for files it takes, the full error line for those it refuses. Refusals come from a
// table in which each entry builds its own bad path, and each path goes to ReadBoundedFile and
// then, but for one, to CheckBoundedFile, so the two must word a fault alike. The limit is small
// so that 100 bytes and 101 bytes pin the boundary. The fault texts spell out 100 bytes, so they
// change together with this constant.
constexpr std::size_t kLimit = 100;

TEST(BoundedFile, ReadsARegularFileOrALinkToOneUpToItsLimit) {
    TempDir dir;
    const std::string full(kLimit, 'x');
    e2e::WriteText(dir / "full", full);
    // Link targets here are relative and are resolved from the link's own folder, so they hold
    // wherever the TempDir lies.
    fs::create_symlink("full", dir / "link");
    fs::create_symlink("link", dir / "link-to-link");
    e2e::WriteText(dir / "empty", "");
    for (const std::string name : {"full", "link", "link-to-link"}) {
        EXPECT_EQ(ReadBoundedFile(dir / name, "test file", kLimit).bytes, full) << name;
    }
    EXPECT_EQ(ReadBoundedFile(dir / "empty", "test file", kLimit).bytes, "");
    // The bytes as they are, a NUL and a carriage return among them.
    const std::string binary("a\0b\r\n\xff", 6);
    // The length 6 above counts a, NUL, b, CR, LF and 0xff. Without it the string would end at the
    // NUL and hold just "a".
    e2e::WriteText(dir / "binary", binary);
    EXPECT_EQ(ReadBoundedFile(dir / "binary", "test file", kLimit).bytes, binary);
}

TEST(BoundedFile, GivesTheModeOfTheFileALinkLeadsTo) {
    TempDir dir;
    e2e::WriteText(dir / "secret", "s");
    ASSERT_EQ(chmod((dir / "secret").c_str(), 0640), 0);
    fs::create_symlink("secret", dir / "link");
    const FileBytes file = ReadBoundedFile(dir / "link", "test file", kLimit);
    EXPECT_TRUE(S_ISREG(file.mode));
    // The mask drops the file type bits and leaves 0640. The mode of the link itself would fail
    // the S_ISREG check above.
    EXPECT_EQ(file.mode & 07777, 0640u);
}

struct BadFile {
    const char* what;
    std::function<std::string(const TempDir&)> make;  // gives the path to read
    std::string fault;                                // after "test file PATH: "; '@' the folder
};

// Builds the bad file at dir/bad and gives back that path, so a case can do both in one
// expression. `make` returns nothing, which an ASSERT_ macro inside it needs; a failed one leaves
// only `make`, and the path is still returned.
std::string Made(const TempDir& dir, const std::function<void(const std::string&)>& make) {
    make(dir / "bad");
    return dir / "bad";
}

TEST(BoundedFile, RefusesEverythingButARegularFileWithinTheLimit) {
    const BadFile kCases[] = {
        {"a character device", [](const TempDir&) { return std::string("/dev/zero"); },
         "is a character device, not a regular file"},
        {"a link to a device",
         [](const TempDir& dir) {
             return Made(dir,
                         [](const std::string& path) { fs::create_symlink("/dev/null", path); });
         },
         "is a character device, not a regular file"},
        {"a FIFO",
         [](const TempDir& dir) {
             // A blocking open of a FIFO for reading waits for a writer. None comes here, so a
             // reader that opened it that way would hang the test instead of failing it.
             return Made(dir,
                         [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); });
         },
         "is a FIFO, not a regular file"},
        {"a directory",
         [](const TempDir& dir) {
             return Made(dir, [](const std::string& path) { fs::create_directory(path); });
         },
         "is a directory, not a regular file"},
        {"a missing file", [](const TempDir& dir) { return dir / "bad"; }, "does not exist"},
        {"a link to a missing file",
         [](const TempDir& dir) {
             return Made(dir, [](const std::string& path) { fs::create_symlink("gone", path); });
         },
         "does not exist (it is a link to the missing file @/gone)"},
        {"a link to a link to a missing file",
         [](const TempDir& dir) {
             // The chain is bad, then sub/middle, then gone. The last target counts from the
             // folder of the link that holds it, so the missing file is @/sub/gone and not @/gone.
             fs::create_directory(dir / "sub");
             fs::create_symlink("gone", dir / "sub/middle");
             return Made(dir,
                         [](const std::string& path) { fs::create_symlink("sub/middle", path); });
         },
         "does not exist (it is a link to the missing file @/sub/gone)"},
        {"a loop of links",
         [](const TempDir& dir) {
             // A link may be made before its target exists, so other can point at bad first and
             // bad then closes the loop.
             fs::create_symlink("bad", dir / "other");
             return Made(dir, [&](const std::string& path) { fs::create_symlink("other", path); });
         },
         "is a link that leads round in a loop"},
        {"a file one byte over the limit",
         [](const TempDir& dir) {
             return Made(dir, [](const std::string& path) {
                 e2e::WriteText(path, std::string(kLimit + 1, 'x'));
             });
         },
         "is larger than 100 bytes"},
        // Its size says 0; what it holds is only found by reading.
        {"a file that holds more than its size says",
         [](const TempDir&) { return std::string("/proc/meminfo"); }, "is larger than 100 bytes"},
    };
    for (const BadFile& c : kCases) {
        TempDir dir;
        const std::string path = c.make(dir);
        try {
            ReadBoundedFile(path, "test file", kLimit);
            ADD_FAILURE() << c.what << " was read";
        } catch (const tools::UsageError& error) {
            // Only the fault goes through InDir, which puts the folder in place of '@'; the path
            // is joined on as it is.
            EXPECT_EQ(error.what(), "test file " + path + ": " + e2e::InDir(c.fault, dir))
                << c.what;
        }
        // The same checks without the bytes, but for what only reading finds.
        if (path == "/proc/meminfo") continue;
        try {
            CheckBoundedFile(path, "test file", kLimit);
            ADD_FAILURE() << c.what << " was taken";
        } catch (const tools::UsageError& error) {
            EXPECT_EQ(error.what(), "test file " + path + ": " + e2e::InDir(c.fault, dir))
                << c.what;
        }
    }
}

TEST(BoundedFile, LimitsAreSaidInTheirUnit) {
    EXPECT_EQ(SizeText(kSettingsFileLimit), "1 MiB");
    EXPECT_EQ(SizeText(kCaFileLimit), "4 MiB");
    EXPECT_EQ(SizeText(kCredentialsFileLimit), "64 KiB");
    EXPECT_EQ(SizeText(1536), "1536 bytes");
    EXPECT_EQ(SizeText(1), "1 byte");
}

TEST(BoundedFile, WarnsOfASecretGroupOrOthersMayRead) {
    // Only the read bits for group and others (0044) count: 0640 keeps 0040 and is warned of,
    // while 0620 lets the group write but keeps nothing.
    const struct {
        mode_t mode;
        bool warned;
    } kCases[] = {{0600, false}, {0400, false}, {0620, false},
                  {0640, true},  {0604, true},  {0644, true}};
    for (const auto& c : kCases) {
        FileBytes file;
        // The warning is made from the mode and the two texts, so no file /k has to exist.
        file.mode = S_IFREG | c.mode;
        const std::string warning = SecretFileWarning(file, "keyFile", "/k");
        if (!c.warned) {
            EXPECT_EQ(warning, "") << std::oct << c.mode;
            continue;
        }
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
        EXPECT_EQ(warning,
                  std::string("warning: keyFile /k can be read by group or others (mode ") + mode +
                      "); chmod 600 it");
    }
}

}  // namespace
}  // namespace drvhost
