// Cycle numbers: stored with the history row or not at all, and read back at
// the next start, per device.
#include <gtest/gtest.h>

#include "tests/support/e2e_support.h"
#include "tests/support/other_connection.h"
#include "tools/drvhost/store/cycle_seq.h"
#include "tools/drvhost/store/history_store.h"

namespace e2e {
namespace {

TEST(CycleSeq, NumbersAreStoredWithTheRowAndReadAtTheNextStart) {
    TempDir dir;
    const std::string path = dir / "h.db";
    const unsigned char record[] = {1, 2, 3};
    {
        drvhost::HistoryStore::Settings settings;
        settings.busyTimeoutMs = 1;
        drvhost::HistoryStore history(path, settings);
        drvhost::CycleSeq seq(path);
        history.AddCompanion(&seq);
        EXPECT_EQ(seq.Last(7), 0u);

        seq.Stage(7, 1);
        ASSERT_TRUE(history.Save(7, 100, record, sizeof record));
        EXPECT_EQ(seq.Last(7), 1u);

        // A commit that fails keeps the number staged; the next one stores
        // the newest.
        OtherConnection other(path);
        ASSERT_TRUE(other.Run("BEGIN IMMEDIATE"));
        seq.Stage(7, 2);
        EXPECT_FALSE(history.Save(7, 101, record, sizeof record));
        ASSERT_TRUE(other.Run("COMMIT"));
        EXPECT_EQ(seq.Last(7), 1u);
        EXPECT_EQ(drvhost::CycleSeq(path).Last(7), 1u);
        seq.Stage(7, 3);
        seq.Stage(8, 40);
        ASSERT_TRUE(history.Save(8, 102, record, sizeof record));
        EXPECT_EQ(seq.Last(7), 3u);
    }
    const drvhost::CycleSeq restarted(path);
    EXPECT_EQ(restarted.Last(7), 3u);
    EXPECT_EQ(restarted.Last(8), 40u);
    EXPECT_EQ(restarted.Last(9), 0u);
}

}  // namespace
}  // namespace e2e
