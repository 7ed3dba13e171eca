// Every file drvhost reads by name (a device's settings, the site file, the
// broker's credentials, CA, certificate and key), made bad in each way a
// path can be: one line on standard error naming the file and saying what
// it is, exit status 2 within seconds, and no history or events file left,
// since every file is checked before the run writes anything.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <tuple>

#include <gtest/gtest.h>

#include "tests/support/e2e_support.h"
#include "tests/support/test_pki.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr auto kEndsWithin = std::chrono::seconds(5);

// A file drvhost reads: how it names it, where the case keeps it and how
// large it may be.
struct Role {
    const char* name;
    const char* what;
    const char* file;
    std::size_t limit;
    const char* limitText;
};

const Role kRoles[] = {
    {"settings", "settings file", "settings.json", 1 << 20, "1 MiB"},
    {"siteSettings", "settings file", "device.json", 1 << 20, "1 MiB"},
    {"site", "site file", "site.yaml", 1 << 20, "1 MiB"},
    {"credentials", "credentials file", "credentials", 64 << 10, "64 KiB"},
    {"ca", "caFile", "ca.pem", 4 << 20, "4 MiB"},
    {"cert", "certFile", "cert.pem", 1 << 20, "1 MiB"},
    {"key", "keyFile", "key.pem", 1 << 20, "1 MiB"},
};

enum class Fault { Device, Fifo, Folder, DanglingLink, Oversized, Missing };

const Fault kFaults[] = {Fault::Device,       Fault::Fifo,      Fault::Folder,
                         Fault::DanglingLink, Fault::Oversized, Fault::Missing};

const char* NameOf(Fault fault) {
    switch (fault) {
        case Fault::Device:
            return "DevZero";
        case Fault::Fifo:
            return "Fifo";
        case Fault::Folder:
            return "Folder";
        case Fault::DanglingLink:
            return "DanglingLink";
        case Fault::Oversized:
            return "Oversized";
        case Fault::Missing:
            return "Missing";
    }
    return "";
}

void PrintTo(const Role& role, std::ostream* out) {
    *out << role.name;
}

void PrintTo(Fault fault, std::ostream* out) {
    *out << NameOf(fault);
}

void WriteSecret(const std::string& path, const std::string& text) {
    WriteText(path, text);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
}

// Good files for every role in `dir`, the secrets readable by their owner
// only (else a warning would be a second line).
void WriteGoodFiles(const TempDir& dir) {
    const test_support::TestPki pki = test_support::MakeTestPki();
    WriteText(dir / "settings.json", "{}\n");
    WriteText(dir / "device.json", "{}\n");
    WriteSecret(dir / "credentials", "site7\npw\n");
    WriteText(dir / "ca.pem", pki.caCert);
    WriteText(dir / "cert.pem", pki.cert);
    WriteSecret(dir / "key.pem", pki.key);
}

// A site of one simulated device with its settings file, publishing over
// TLS, with the files at `paths` (by role name).
std::string SiteText(const std::map<std::string, std::string>& paths) {
    return std::string("lines:\n  - port: simulate\n    devices:\n      - {plugin: ") +
           QK_PLUGIN_PATH + ", slave: 1, dataId: 1, settings: " + paths.at("siteSettings") +
           "}\n"
           "mqtt:\n  url: mqtts://127.0.0.1:1\n  credentialsFile: " +
           paths.at("credentials") + "\n  caFile: " + paths.at("ca") +
           "\n  certFile: " + paths.at("cert") + "\n  keyFile: " + paths.at("key") + "\n";
}

// Makes the role's file in `dir` bad; gives the path drvhost is to be told.
std::string MakeBad(const TempDir& dir, const Role& role, Fault fault) {
    std::string path = dir / role.file;
    if (fault == Fault::Device) return "/dev/zero";
    if (fault == Fault::Oversized) {
        WriteText(path, std::string(role.limit + 1, '#'));
        return path;
    }
    fs::remove(path);
    if (fault == Fault::Fifo) {
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    }
    if (fault == Fault::Folder) fs::create_directory(path);
    if (fault == Fault::DanglingLink) fs::create_symlink("gone", path);
    return path;
}

std::string Said(const TempDir& dir, const Role& role, Fault fault, const std::string& path) {
    std::string fault_text;
    switch (fault) {
        case Fault::Device:
            fault_text = "is a character device, not a regular file";
            break;
        case Fault::Fifo:
            fault_text = "is a FIFO, not a regular file";
            break;
        case Fault::Folder:
            fault_text = "is a directory, not a regular file";
            break;
        case Fault::DanglingLink:
            fault_text = "does not exist (it is a link to the missing file " + dir / "gone" + ")";
            break;
        case Fault::Oversized:
            fault_text = std::string("is larger than ") + role.limitText;
            break;
        case Fault::Missing:
            fault_text = "does not exist";
            break;
    }
    // A device's settings file that is not there is refused where the site's
    // devices are checked, naming the option or the site file's line and
    // key, before any file is read.
    const bool absent = fault == Fault::DanglingLink || fault == Fault::Missing;
    if (std::string(role.name) == "settings" && absent) {
        return "drvhost: --settings: settings file " + path + " does not exist";
    }
    if (std::string(role.name) == "siteSettings" && absent) {
        return "drvhost: site file " + dir / "site.yaml" +
               ", line 4: key \"settings\": settings file " + path + " does not exist";
    }
    return "drvhost: " + std::string(role.what) + " " + path + ": " + fault_text;
}

// drvhost told of the files at `paths`, with a history and an events file.
std::vector<std::string> Command(const TempDir& dir,
                                 const std::map<std::string, std::string>& paths, bool oneDevice) {
    std::vector<std::string> argv{QK_DRVHOST_PATH};
    if (oneDevice) {
        argv.insert(argv.end(),
                    {"--plugin", QK_PLUGIN_PATH, "--simulate", "--settings", paths.at("settings")});
    } else {
        argv.insert(argv.end(), {"--site", paths.at("site")});
    }
    argv.insert(argv.end(), {"--history", dir / "history.db", "--events", dir / "events.jsonl",
                             "--cycles", "1"});
    return argv;
}

// One line, status 2, an end within seconds, nothing written.
void ExpectRefusedBeforeAnyWrite(const TempDir& dir, const std::vector<std::string>& argv,
                                 const std::string& line) {
    ChildProcess child(argv, dir / "out", dir / "err");
    EXPECT_EQ(child.Wait(kEndsWithin), 2);
    EXPECT_EQ(ReadText(dir / "err"), line + "\n");
    EXPECT_FALSE(fs::exists(dir / "history.db"));
    EXPECT_FALSE(fs::exists(dir / "events.jsonl"));
}

std::map<std::string, std::string> GoodPaths(const TempDir& dir) {
    std::map<std::string, std::string> paths;
    for (const Role& role : kRoles) paths[role.name] = dir / role.file;
    return paths;
}

class DrvhostBadFile : public ::testing::TestWithParam<std::tuple<Role, Fault>> {};

TEST_P(DrvhostBadFile, OneLineNamingItStatusTwoAndNothingWritten) {
    const auto& [role, fault] = GetParam();
    TempDir dir;
    WriteGoodFiles(dir);
    std::map<std::string, std::string> paths = GoodPaths(dir);
    const bool oneDevice = std::string(role.name) == "settings";
    if (!oneDevice) WriteText(dir / "site.yaml", SiteText(paths));
    paths[role.name] = MakeBad(dir, role, fault);
    // The site names the bad file.
    if (!oneDevice && std::string(role.name) != "site")
        WriteText(dir / "site.yaml", SiteText(paths));
    ExpectRefusedBeforeAnyWrite(dir, Command(dir, paths, oneDevice),
                                Said(dir, role, fault, paths[role.name]));
}

INSTANTIATE_TEST_SUITE_P(Cases, DrvhostBadFile,
                         ::testing::Combine(::testing::ValuesIn(kRoles),
                                            ::testing::ValuesIn(kFaults)),
                         [](const ::testing::TestParamInfo<std::tuple<Role, Fault>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    NameOf(std::get<1>(info.param));
                         });

// Broker files that are regular files of the right size but hold the wrong
// thing, and settings that would make topics a broker refuses: a site's
// mqtt map, or a one-device run's settings file.
struct BadContent {
    const char* what;
    const char* role;  // the file whose content is replaced
    std::function<std::string(const test_support::TestPki&)> content;
    std::string line;  // '@' stands for the case's folder
};

void PrintTo(const BadContent& c, std::ostream* out) {
    *out << c.what;
}

class DrvhostBadBrokerFile : public ::testing::TestWithParam<BadContent> {};

TEST_P(DrvhostBadBrokerFile, OneLineNamingItStatusTwoAndNothingWritten) {
    TempDir dir;
    WriteGoodFiles(dir);
    const std::map<std::string, std::string> paths = GoodPaths(dir);
    WriteText(dir / "site.yaml", SiteText(paths));
    const std::string path = paths.at(GetParam().role);
    const std::string content = GetParam().content(test_support::MakeTestPki());
    // Appended to the site's mqtt map, or the whole of another file.
    const std::string role = GetParam().role;
    if (role == "site") {
        WriteText(path, ReadText(path) + content);
    } else {
        WriteSecret(path, content);
    }
    ExpectRefusedBeforeAnyWrite(dir, Command(dir, paths, role == "settings"),
                                InDir(GetParam().line, dir));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DrvhostBadBrokerFile,
    ::testing::Values(
        BadContent{"CA file of garbage", "ca",
                   [](const test_support::TestPki&) { return std::string("garbage\n"); },
                   "drvhost: caFile @/ca.pem: holds no PEM certificate"},
        BadContent{"key of another pair", "key",
                   [](const test_support::TestPki& pki) { return pki.otherKey; },
                   "drvhost: keyFile @/key.pem does not match certFile @/cert.pem"},
        BadContent{"encrypted key", "key",
                   [](const test_support::TestPki& pki) { return pki.encryptedKey; },
                   "drvhost: keyFile @/key.pem: holds an encrypted key; drvhost cannot ask for "
                   "its passphrase"},
        BadContent{"certificate that is a key", "cert",
                   [](const test_support::TestPki& pki) { return pki.key; },
                   "drvhost: certFile @/cert.pem: holds no PEM certificate"},
        BadContent{"credentials without a password line", "credentials",
                   [](const test_support::TestPki&) { return std::string("site7\n"); },
                   "drvhost: credentials file @/credentials: has no second line: the first line "
                   "holds the user name, the second the password (an empty line for none)"},
        BadContent{"empty prefix", "settings",
                   [](const test_support::TestPki&) {
                       return std::string(
                           R"({"mqtt": {"url": "mqtt://127.0.0.1:1", "prefix": ""}})");
                   },
                   "drvhost: settings file @/settings.json: mqtt prefix must not be empty"},
        BadContent{"prefix of the broker's own topics", "site",
                   [](const test_support::TestPki&) { return std::string("  prefix: $SYS\n"); },
                   "drvhost: site file @/site.yaml, line 5: mqtt prefix may not start with $: "
                   "such topics belong to the broker"},
        BadContent{"prefix too long for a topic", "site",
                   [](const test_support::TestPki&) {
                       return "  prefix: " + std::string(65516, 'p') + "\n";
                   },
                   "drvhost: site file @/site.yaml, line 5: mqtt prefix is 65516 bytes: topics "
                   "such as PREFIX/4294967295/document would be 65536, more than the 65535 MQTT "
                   "allows"}),
    NameOfCase{});

}  // namespace
}  // namespace e2e
