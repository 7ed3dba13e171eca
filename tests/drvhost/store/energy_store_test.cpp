// Energy counters in the history file: stored with the cycle's row or not at
// all, and read back whole at the next start, per device.
#include <gtest/gtest.h>

#include <optional>

#include "tests/support/e2e_support.h"
#include "tests/support/other_connection.h"
#include "tools/drvhost/store/energy_store.h"
#include "tools/drvhost/store/history_store.h"

namespace e2e {
namespace {

// Builds two counters that differ in every field. The caller's `imported` also sets the second
// one's `exported` at twice its value, so Totals(1.25, ...) gives 1.25 in the first and 2.5 in the
// second, and a stale row of either shows.
drvhost::EnergyTotals Totals(double imported, std::optional<double> lastPower,
                             std::optional<std::int64_t> sampleMillis) {
    drvhost::EnergyTotals totals;
    totals.counters.push_back({"feed_a_pa", "A", "a", false, imported, 0.5, lastPower});
    totals.counters.push_back({"feed_b_qsum", "B", "total", true, 2, imported * 2, -120});
    totals.skippedSeconds = 12.5;
    totals.sampleMillis = sampleMillis;
    return totals;
}

// Counters are compared by position, so their order must survive storing too. The size check
// leaves only this helper when it fails, before the loop could index past the shorter list.
void ExpectSame(const drvhost::EnergyTotals& got, const drvhost::EnergyTotals& want) {
    ASSERT_EQ(got.counters.size(), want.counters.size());
    for (std::size_t k = 0; k < got.counters.size(); ++k) {
        const drvhost::EnergyCounter& a = got.counters[k];
        const drvhost::EnergyCounter& b = want.counters[k];
        EXPECT_EQ(a.power, b.power);
        EXPECT_EQ(a.feed, b.feed);
        EXPECT_EQ(a.phase, b.phase);
        EXPECT_EQ(a.reactive, b.reactive);
        EXPECT_EQ(a.imported, b.imported);
        EXPECT_EQ(a.exported, b.exported);
        EXPECT_EQ(a.lastPower, b.lastPower);
    }
    EXPECT_EQ(got.skippedSeconds, want.skippedSeconds);
    EXPECT_EQ(got.sampleMillis, want.sampleMillis);
}

TEST(EnergyStore, CountersAreStoredWithTheRowAndReadWholeAtTheNextStart) {
    TempDir dir;
    const std::string path = dir / "h.db";
    const unsigned char record[] = {1, 2, 3};
    {
        drvhost::HistoryStore::Settings settings;
        // Keeps the Save that meets the other connection's lock from waiting long before it fails.
        settings.busyTimeoutMs = 1;
        drvhost::HistoryStore history(path, settings);
        drvhost::EnergyStore energy(path);
        // Staged totals reach the file through the history's commit, so this must come before the
        // first Save.
        history.AddCompanion(&energy);
        EXPECT_TRUE(energy.Stored(7).counters.empty());
        EXPECT_FALSE(energy.Stored(7).sampleMillis);

        energy.Stage(7, Totals(1.25, 2701, 100000));
        ASSERT_TRUE(history.Save(7, 100, record, sizeof record));
        // A second store opened on the same file shows what was committed, not what `energy` holds
        // in memory.
        ExpectSame(drvhost::EnergyStore(path).Stored(7), Totals(1.25, 2701, 100000));

        // A commit that fails stores nothing of them; the next one the newest.
        OtherConnection other(path);
        // Takes SQLite's write lock at once, without changing a row, so the Save below cannot
        // commit until this transaction ends.
        ASSERT_TRUE(other.Run("BEGIN IMMEDIATE"));
        energy.Stage(7, Totals(2.5, 2701, 101500));
        EXPECT_FALSE(history.Save(7, 101, record, sizeof record));
        ASSERT_TRUE(other.Run("COMMIT"));
        ExpectSame(drvhost::EnergyStore(path).Stored(7), Totals(1.25, 2701, 100000));
        // Replaces the 2.5 still staged from the failed commit. The missing last power must also
        // overwrite the stored 2701 rather than leave it.
        energy.Stage(7, Totals(3.75, std::nullopt, 102250));
        energy.Stage(8, Totals(9, 10, std::nullopt));
        // A Save for device 8 stores what is staged for device 7 as well.
        ASSERT_TRUE(history.Save(8, 102, record, sizeof record));
    }
    const drvhost::EnergyStore restarted(path);
    ExpectSame(restarted.Stored(7), Totals(3.75, std::nullopt, 102250));
    ExpectSame(restarted.Stored(8), Totals(9, 10, std::nullopt));
    EXPECT_TRUE(restarted.Stored(9).counters.empty());
}

// What no run of drvhost writes (a count below zero, not a number) is read
// as nothing counted yet rather than passed on as a count.
TEST(EnergyStore, ADamagedCountIsReadAsNone) {
    TempDir dir;
    const std::string path = dir / "h.db";
    // Opening the store creates the tables that the plain INSERTs below need.
    EXPECT_TRUE(drvhost::EnergyStore(path).Stored(7).counters.empty());
    {
        OtherConnection other(path);
        ASSERT_TRUE(
            other.Run("INSERT INTO energy_counter VALUES (7, 'pa', 0, 'A', 'a', 0, -5, 3, NULL);"
                      "INSERT INTO energy_counter VALUES (7, 'pb', 1, 'A', 'b', 0, 'many', 2, 100);"
                      "INSERT INTO energy_device VALUES (7, NULL, -1)"));
    }
    const drvhost::EnergyTotals stored = drvhost::EnergyStore(path).Stored(7);
    // Damage is judged field by field: both rows stay, and the sound values beside the bad ones, 3
    // exported and a last power of 100, are still read.
    ASSERT_EQ(stored.counters.size(), 2u);
    EXPECT_EQ(stored.counters[0].imported, 0);
    EXPECT_EQ(stored.counters[0].exported, 3);
    EXPECT_EQ(stored.counters[1].imported, 0);
    EXPECT_EQ(stored.counters[1].lastPower, 100);
    EXPECT_EQ(stored.skippedSeconds, 0);
    EXPECT_FALSE(stored.sampleMillis);
}

}  // namespace
}  // namespace e2e
