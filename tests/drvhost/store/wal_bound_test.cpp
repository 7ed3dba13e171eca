// The history's write-ahead log under the store writer, on a set clock with
// a small bound: it stays below the bound over many commits; a reader that
// holds an old snapshot makes no commit fail and loses no row; once the
// reader has gone the log shrinks again, emptied by a truncating checkpoint
// once the retry period has passed, cut back to half the bound otherwise.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tests/drvhost/store/history_fixture.h"
#include "tests/support/e2e_support.h"
#include "tests/support/fake_line.h"
#include "tests/support/other_connection.h"
#include "tools/drvhost/store/history_store.h"
#include "tools/drvhost/store/store_writer.h"
#include "tools/drvhost/store/wal_bound.h"

namespace e2e {
namespace {

constexpr std::int64_t kBound = std::int64_t{64} * 1024;

std::int64_t FileBytes(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
}

struct Site {
    explicit Site(const std::string& path)
        : path(path), history(path, Settings(&clock)), writer(history, lock, clock, {}) {}

    static drvhost::HistoryStore::Settings Settings(drvhost::Clock* clock) {
        drvhost::HistoryStore::Settings settings;
        settings.busyTimeoutMs = 1;
        settings.clock = clock;
        settings.walBytes = kBound;
        return settings;
    }

    // One commit of three devices' cycles of 200-byte records: a few pages.
    bool Commit() {
        {
            const std::lock_guard<std::mutex> held(writer.HandOverLock());
            const std::vector<unsigned char> record(200, static_cast<unsigned char>(handed));
            for (std::uint32_t dataId = 7; dataId < 10; ++dataId) {
                writer.Hand(dataId, clock.wall, record.data(), record.size());
                ++handed;
            }
        }
        clock.now += std::chrono::seconds(1);
        ++clock.wall;
        return writer.CommitNow();
    }
    std::int64_t Log() const { return FileBytes(path + "-wal"); }
    std::int64_t Rows() const { return QueryNumber(path, "SELECT count(*) FROM history"); }

    std::string path;
    FakeClock clock;
    std::mutex lock;
    drvhost::HistoryStore history;
    drvhost::StoreWriter writer;
    std::int64_t handed = 0;
};

TEST(WalBound, TheLogStaysBelowTheBoundOverManyCommits) {
    TempDir dir;
    Site site(dir / "h.db");
    std::int64_t peak = 0;
    for (int commit = 0; commit < 300; ++commit) {
        ASSERT_TRUE(site.Commit());
        peak = std::max(peak, site.Log());
    }
    EXPECT_LE(peak, kBound);
    // Checkpointed at half the bound, not at every commit.
    EXPECT_GT(site.history.Wal().Passive(), 0u);
    EXPECT_LT(site.history.Wal().Passive(), 150u);
    EXPECT_EQ(site.history.Wal().Truncating(), 0u);
    EXPECT_EQ(site.Rows(), site.handed);
}

// Each case: a reader holds a snapshot over many commits, then leaves;
// whether the retry period has passed since the truncating checkpoint the
// reader made wait decides how the log shrinks.
TEST(WalBound, AReaderHoldingASnapshotCostsNoCommitAndTheLogShrinksOnceItLeaves) {
    struct Case {
        const char* name;
        bool retryPassed;
    };
    for (const Case& test : {Case{"truncated once the retry period has passed", true},
                             Case{"cut back when the log starts again", false}}) {
        SCOPED_TRACE(test.name);
        TempDir dir;
        Site site(dir / "h.db");
        ASSERT_TRUE(site.Commit());
        OtherConnection reader(site.path);
        ASSERT_TRUE(reader.Run("BEGIN"));
        ASSERT_TRUE(reader.Run("SELECT count(*) FROM history"));
        for (int commit = 0; commit < 100; ++commit) ASSERT_TRUE(site.Commit());
        // The snapshot kept the log from starting again.
        EXPECT_GT(site.Log(), kBound);
        EXPECT_EQ(site.history.Wal().Truncating(), 0u);
        ASSERT_TRUE(reader.Run("COMMIT"));

        if (test.retryPassed)
            site.clock.now += std::chrono::seconds(drvhost::WalBound::kRetrySeconds);
        ASSERT_TRUE(site.Commit());
        if (test.retryPassed) {
            EXPECT_EQ(site.history.Wal().Truncating(), 1u);
            EXPECT_EQ(site.Log(), 0);
        } else {
            EXPECT_EQ(site.history.Wal().Truncating(), 0u);
            ASSERT_TRUE(site.Commit());
            EXPECT_LE(site.Log(), kBound / 2);
        }
        for (int commit = 0; commit < 50; ++commit) {
            ASSERT_TRUE(site.Commit());
            EXPECT_LE(site.Log(), kBound);
        }
        EXPECT_EQ(site.Rows(), site.handed);
    }
}

}  // namespace
}  // namespace e2e
