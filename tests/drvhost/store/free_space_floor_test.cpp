// The free-space floor: below it the oldest records go, with their plot and
// alarm rows, and the newest and the messages for the broker stay. A probe
// of the test's own stands for the file system; as root a small tmpfs
// shows it on a real one.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/drvhost/store/history_fixture.h"
#include "tests/support/e2e_support.h"
#include "tools/common/command_line.h"
#include "tools/drvhost/config/member_description.h"
#include "tools/drvhost/config/options.h"
#include "tools/drvhost/config/site_file.h"
#include "tools/drvhost/config/space_floor.h"
#include "tools/drvhost/store/outbox.h"
#include "tools/drvhost/web/api_json.h"
#include "tools/drvhost/web/metrics_text.h"

namespace e2e {
namespace {

using drvhost::SpaceFloor;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

TEST(SpaceFloor, TextsAreSizesOrSharesAndTheDefaultIsTheLessOfFivePercentAndAGibibyte) {
    const struct {
        const char* text;
        SpaceFloor::Kind kind;
        std::uint64_t bytes;
        double percent;
    } kGood[] = {
        {"0", SpaceFloor::Kind::kBytes, 0, 0},
        {"100000000", SpaceFloor::Kind::kBytes, 100000000, 0},
        {"512MiB", SpaceFloor::Kind::kBytes, 512 * kMiB, 0},
        {"2 GB", SpaceFloor::Kind::kBytes, 2000000000, 0},
        {"1.5GiB", SpaceFloor::Kind::kBytes, 3 * kGiB / 2, 0},
        {"64 KiB", SpaceFloor::Kind::kBytes, 65536, 0},
        {"3%", SpaceFloor::Kind::kPercent, 0, 3},
        {" 2.5 % ", SpaceFloor::Kind::kPercent, 0, 2.5},
    };
    for (const auto& good : kGood) {
        const auto floor = drvhost::ParseSpaceFloor(good.text);
        ASSERT_TRUE(floor) << good.text;
        EXPECT_EQ(floor->kind, good.kind) << good.text;
        EXPECT_EQ(floor->bytes, good.bytes) << good.text;
        EXPECT_EQ(floor->percent, good.percent) << good.text;
    }
    for (const char* bad :
         {"", "%", "GiB", "-1", "1e3", "60%", "5 %%", "1 XB", "1.5.2MB", "1gib"}) {
        EXPECT_FALSE(drvhost::ParseSpaceFloor(bad)) << bad;
    }

    const SpaceFloor byDefault;
    EXPECT_EQ(byDefault.BytesOf(10 * kGiB), 512 * kMiB);  // 5 % is less
    EXPECT_EQ(byDefault.BytesOf(100 * kGiB), kGiB);       // 1 GiB is less
    EXPECT_EQ(drvhost::ParseSpaceFloor("3%")->BytesOf(100 * kMiB), 3 * kMiB);
    EXPECT_EQ(drvhost::ParseSpaceFloor("0")->BytesOf(100 * kGiB), 0u);
    EXPECT_EQ(drvhost::ParseSpaceFloor("512MiB")->Text(), "512 MiB");
}

// The command line and the site file take it alike; the option wins in the run.
TEST(SpaceFloor, TheOptionAndTheSiteFileKeyTakeItAndRefuseWhatIsNoSize) {
    const auto parse = [](std::vector<const char*> args) {
        args.insert(args.begin(), {"drvhost", "--site", "/srv/site.yaml"});
        return drvhost::ParseHostOptions(static_cast<int>(args.size()), args.data());
    };
    EXPECT_FALSE(parse({}).freeSpaceFloor);
    const auto given = parse({"--free-space-floor", "3%"}).freeSpaceFloor;
    ASSERT_TRUE(given);
    EXPECT_EQ(given->kind, SpaceFloor::Kind::kPercent);
    EXPECT_EQ(given->percent, 3);
    try {
        parse({"--free-space-floor", "2 parsecs"});
        ADD_FAILURE() << "accepted";
    } catch (const tools::UsageError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("--free-space-floor 2 parsecs is not a size", 0),
                  0u)
            << error.what();
    }

    TempDir dir;
    const std::string file = dir / "site.yaml";
    WriteText(dir / "p.so", "");
    const std::string lines =
        "lines:\n  - port: simulate\n    devices:\n      - {plugin: p.so, slave: 1, dataId: 1}\n";
    EXPECT_FALSE(drvhost::ParseSiteText(file, lines).freeSpaceFloor);
    const auto site = drvhost::ParseSiteText(file, lines + "freeSpaceFloor: 2GiB\n").freeSpaceFloor;
    ASSERT_TRUE(site);
    EXPECT_EQ(site->bytes, 2 * kGiB);
    try {
        drvhost::ParseSiteText(file, lines + "freeSpaceFloor: 2 parsecs\n");
        ADD_FAILURE() << "accepted";
    } catch (const tools::UsageError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "site file " + file + ", line 5: key \"freeSpaceFloor\": \"2 parsecs\" " +
                      drvhost::kSpaceFloorForm);
    }
}

// A record as large as the device's, with a plot row and now and then an
// alarm row; `records` of them in one commit from `from` on.
bool Commit(HistoryWriter& writer, std::int64_t from, int records) {
    for (std::int64_t time = from; time < from + records; ++time) {
        writer.clock.wall = time;
        const std::uint32_t dataId = time % 2 == 0 ? 7 : 8;
        writer.plots.Stage(dataId, time, {{"v", static_cast<double>(time)}});
        if (time % 10 == 0) writer.alarms.Stage({dataId, time, true, 1, "a", "b", "c", "d", 0});
        const std::vector<unsigned char> record(5400, static_cast<unsigned char>(time));
        writer.history.Queue(dataId, time, record);
    }
    writer.history.Take();
    const bool committed = writer.history.Write(writer.clock.wall);
    writer.history.Settle(committed);
    return committed;
}

std::int64_t Number(const std::string& path, const std::string& sql) {
    return QueryNumber(path, sql);
}

// A file system of 64 GiB whose free space the test sets.
class FloorFixture {
public:
    explicit FloorFixture(std::uint64_t floorBytes) {
        options.clock = &clock;
        options.freeSpaceFloor.kind = SpaceFloor::Kind::kBytes;
        options.freeSpaceFloor.bytes = floorBytes;
        options.freeSpace = [space = space_](const std::string& file) {
            space->probed = file;
            return std::optional<drvhost::DiskSpace>({64 * kGiB, space->available});
        };
        options.say = [this](const std::string& line) { said.push_back(line); };
    }
    void SetAvailable(std::uint64_t bytes) { space_->available = bytes; }
    const std::string& Probed() const { return space_->probed; }

    TempDir dir;
    std::string path = dir / "h.db";
    FakeClock clock;
    WriterOptions options;
    std::vector<std::string> said;

private:
    struct Space {
        std::uint64_t available = 64 * kGiB;
        std::string probed;  // the path it was asked for
    };
    std::shared_ptr<Space> space_ = std::make_shared<Space>();
};

TEST(FreeSpaceFloor, BelowItTheOldestRecordsGoWithTheirRowsAndTheNewestAndTheOutboxStay) {
    const std::uint64_t floor = 8 * kMiB;
    FloorFixture disk(floor);
    HistoryWriter writer(disk.path, disk.options);
    drvhost::Outbox outbox(disk.path, {});
    writer.history.AddCompanion(&outbox);
    for (int k = 0; k < 20; ++k) outbox.Stage({0, "t/" + std::to_string(k), "unacknowledged", 1});
    for (std::int64_t from = 1000; from < 1400; from += 100) ASSERT_TRUE(Commit(writer, from, 100));
    EXPECT_EQ(disk.Probed(), disk.path);
    EXPECT_EQ(writer.history.Floor().trimmed, 0u);
    EXPECT_FALSE(writer.history.Floor().below);
    EXPECT_TRUE(disk.said.empty());
    const std::int64_t messages = Number(disk.path, "SELECT count(*) FROM outbox");
    ASSERT_EQ(messages, 20);

    // Just below: one chunk of the oldest goes, in the commit that stores the newest.
    disk.SetAvailable(floor - 1);
    ASSERT_TRUE(Commit(writer, 1400, 10));
    const std::int64_t oldest = Number(disk.path, "SELECT min(time) FROM history");
    EXPECT_EQ(oldest, 1000 + drvhost::FreeSpaceFloor::kChunkRecords);
    EXPECT_EQ(Number(disk.path, "SELECT max(time) FROM history"), 1409);
    EXPECT_EQ(Number(disk.path, "SELECT count(*) FROM history"), 1410 - oldest);
    EXPECT_EQ(Number(disk.path, "SELECT count(*) FROM history WHERE time >= 1400"), 10);
    EXPECT_GE(Number(disk.path, "SELECT min(time) FROM plot_raw"), oldest);
    EXPECT_GE(Number(disk.path, "SELECT min(time) FROM alarm_log"), oldest);
    EXPECT_EQ(Number(disk.path, "SELECT max(time) FROM alarm_log"), 1400);
    EXPECT_EQ(Number(disk.path, "SELECT count(*) FROM outbox"), messages);
    drvhost::FreeSpaceFloor::Status status = writer.history.Floor();
    EXPECT_TRUE(status.below);
    EXPECT_FALSE(status.nothingLeft);
    EXPECT_EQ(status.trimmed, static_cast<std::uint64_t>(oldest - 1000));
    EXPECT_EQ(status.freeBytes, floor - 1);
    EXPECT_EQ(status.floorBytes, floor);
    ASSERT_EQ(disk.said.size(), 1u);
    EXPECT_NE(disk.said[0].find("below the floor of 8.0 MiB"), std::string::npos) << disk.said[0];
    EXPECT_NE(disk.said[0].find("the oldest records are trimmed"), std::string::npos);

    // The freed pages are used first: nothing more goes, nothing more is said.
    ASSERT_TRUE(Commit(writer, 1410, 10));
    EXPECT_EQ(Number(disk.path, "SELECT min(time) FROM history"), oldest);
    EXPECT_EQ(writer.history.Floor().trimmed, status.trimmed);
    EXPECT_TRUE(writer.history.Floor().below);
    EXPECT_EQ(disk.said.size(), 1u);

    // Far below: every record but this commit's goes, never a message, and
    // that nothing older is left is said once.
    disk.SetAvailable(0);
    for (std::int64_t from = 1420; from < 1450; from += 10) ASSERT_TRUE(Commit(writer, from, 10));
    EXPECT_EQ(Number(disk.path, "SELECT min(time) FROM history"), 1440);
    EXPECT_EQ(Number(disk.path, "SELECT count(*) FROM history"), 10);
    EXPECT_EQ(Number(disk.path, "SELECT count(*) FROM outbox"), messages);
    status = writer.history.Floor();
    EXPECT_TRUE(status.below);
    EXPECT_TRUE(status.nothingLeft);
    EXPECT_EQ(status.trimmed, 1440u - 1000u);
    ASSERT_EQ(disk.said.size(), 2u);
    EXPECT_NE(disk.said[1].find("no record older than the newest left to trim"), std::string::npos)
        << disk.said[1];
    EXPECT_NE(disk.said[1].find("not yet acknowledged by the broker"), std::string::npos);

    // Room again ends the spell; the next one is said again.
    disk.SetAvailable(floor);
    ASSERT_TRUE(Commit(writer, 1450, 10));
    EXPECT_FALSE(writer.history.Floor().below);
    EXPECT_FALSE(writer.history.Floor().nothingLeft);
    EXPECT_EQ(Number(disk.path, "SELECT count(*) FROM history"), 20);
    disk.SetAvailable(0);
    ASSERT_TRUE(Commit(writer, 1460, 10));
    EXPECT_EQ(disk.said.size(), 4u);
    EXPECT_EQ(Number(disk.path, "SELECT count(*) FROM outbox"), messages);
}

// The run's health carries the floor to /api/site and /metrics.
TEST(FreeSpaceFloor, HealthShowsItOnTheSitePageAndInTheMetrics) {
    drvhost::SiteState state;
    state.health.site = "hall";
    state.health.history = {true, 0, 0};
    const drvhost::MemberDescription members;
    // No floor: no series of it.
    EXPECT_EQ(drvhost::MetricsText(state, members).find("drvhost_history_floor"),
              std::string::npos);
    EXPECT_FALSE(drvhost::SiteJson(state)["history"].isMember("belowFreeSpaceFloor"));

    state.health.history.belowFloor = true;
    state.health.history.nothingLeftToTrim = true;
    state.health.history.floorTrimmed = 256;
    state.health.history.freeBytes = 1000;
    state.health.history.floorBytes = 8 * kMiB;
    const std::string page = drvhost::MetricsText(state, members);
    for (const char* line : {"drvhost_history_floor_trimming{site=\"hall\"} 1\n",
                             "drvhost_history_floor_nothing_left{site=\"hall\"} 1\n",
                             "drvhost_history_floor_trimmed_records_total{site=\"hall\"} 256\n",
                             "drvhost_history_free_bytes{site=\"hall\"} 1000\n",
                             "drvhost_history_floor_bytes{site=\"hall\"} 8388608\n",
                             "# TYPE drvhost_history_floor_trimmed_records_total counter\n"}) {
        EXPECT_NE(page.find(line), std::string::npos) << line;
    }
    const Json::Value history = drvhost::SiteJson(state)["history"];
    EXPECT_TRUE(history["belowFreeSpaceFloor"].asBool());
    EXPECT_TRUE(history["nothingLeftToTrim"].asBool());
    EXPECT_EQ(history["recordsTrimmedForSpace"].asUInt64(), 256u);
    EXPECT_EQ(history["freeBytes"].asUInt64(), 1000u);
    EXPECT_EQ(history["freeSpaceFloorBytes"].asUInt64(), 8 * kMiB);
}

// A tmpfs of 16 MiB takes a third of what is written: with a floor of 6 MiB
// every commit goes, the file holds its size, the oldest go and the newest
// and the messages stay.
TEST(FreeSpaceFloor, OnASmallFileSystemTheHistoryKeepsStoringTheNewest) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    TempDir dir;
    const std::string mounted = dir / "disk";
    ASSERT_EQ(::mkdir(mounted.c_str(), 0700), 0);
    if (::mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=16m") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mounted};
    const std::string path = mounted + "/h.db";
    FakeClock clock;
    WriterOptions options;
    options.clock = &clock;
    options.freeSpaceFloor = *drvhost::ParseSpaceFloor("6MiB");
    std::vector<std::string> said;
    options.say = [&](const std::string& line) { said.push_back(line); };
    {
        HistoryWriter writer(path, options);
        drvhost::Outbox outbox(path, {});
        writer.history.AddCompanion(&outbox);
        for (int k = 0; k < 50; ++k) outbox.Stage({0, "t", std::string(100, 'm'), 1, false});
        const std::int64_t start = 100000;
        const std::int64_t commits = 150;
        for (std::int64_t k = 0; k < commits; ++k) {
            ASSERT_TRUE(Commit(writer, start + k * 20, 20)) << k << writer.history.LastError();
        }
        const auto disk = drvhost::MeasureFileSystem(path);
        ASSERT_TRUE(disk);
        // Written: 3000 records of 5.4 KB, about 16 MB.
        EXPECT_GT(writer.history.Floor().trimmed, 1000u);
        EXPECT_GT(disk->availableBytes, 4 * kMiB);
        EXPECT_EQ(Number(path, "SELECT max(time) FROM history"), start + commits * 20 - 1);
        EXPECT_GT(Number(path, "SELECT min(time) FROM history"), start);
        EXPECT_EQ(Number(path, "SELECT count(*) FROM outbox"), 50);
    }
    ASSERT_FALSE(said.empty());
    EXPECT_NE(said[0].find("below the floor of 6.0 MiB"), std::string::npos) << said[0];
}

// Another file takes the last of the disk: a commit that also stores rows
// no longer fits, a transaction that only trims does, and the commits after
// it store the newest in the pages it freed. None waits past the bound, no
// record is lost, and the outbox is intact.
TEST(FreeSpaceFloor, OnADiskAnotherFileFilledTheNewestAreStoredInThePagesTrimmed) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    TempDir dir;
    const std::string mounted = dir / "disk";
    ASSERT_EQ(::mkdir(mounted.c_str(), 0700), 0);
    if (::mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=16m") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mounted};
    const std::string path = mounted + "/h.db";
    const std::string filler = mounted + "/filler";
    FakeClock clock;
    WriterOptions options;
    options.clock = &clock;
    options.maxWaiting = 100;
    options.freeSpaceFloor = *drvhost::ParseSpaceFloor("6MiB");
    HistoryWriter writer(path, options);
    drvhost::Outbox outbox(path, {});
    writer.history.AddCompanion(&outbox);
    for (int k = 0; k < 50; ++k) outbox.Stage({0, "t", std::string(100, 'm'), 1, false});
    std::int64_t time = 1000;
    for (int k = 0; k < 40; ++k, time += 20) ASSERT_TRUE(Commit(writer, time, 20));
    {
        FILE* fill = std::fopen(filler.c_str(), "w");
        ASSERT_NE(fill, nullptr);
        const std::vector<char> block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), fill) == block.size() &&
               std::fflush(fill) == 0) {
        }
        std::fclose(fill);
    }
    ASSERT_LT(drvhost::MeasureFileSystem(path)->availableBytes, 256 * 1024u);
    int committed = 0;
    for (int k = 0; k < 50; ++k, time += 20) {
        if (Commit(writer, time, 20)) ++committed;
        EXPECT_LE(writer.history.Pending(), 100u);
    }
    EXPECT_GT(committed, 25);
    EXPECT_EQ(writer.history.Dropped(), 0u);
    EXPECT_GT(writer.history.Floor().trimmed, 800u);
    EXPECT_EQ(Number(path, "SELECT count(*) FROM outbox"), 50);
    // Room again: what waits is stored with the next commit.
    ASSERT_EQ(::unlink(filler.c_str()), 0);
    ASSERT_TRUE(Commit(writer, time, 20));
    EXPECT_EQ(writer.history.Pending(), 0u);
    EXPECT_EQ(Number(path, "SELECT max(time) FROM history"), time + 19);
    // Every record was stored once (none dropped): the trims took the older ones since.
    EXPECT_EQ(Number(path, "SELECT count(*) FROM history WHERE time >= " + std::to_string(time)),
              20);
}

}  // namespace
}  // namespace e2e
