// The alarm board: raising and clearing, each said once.
#include <gtest/gtest.h>

#include "tools/drvhost/report/alarm_board.h"

namespace e2e {
namespace {

// Passes one board a clear, a raise, a repeated raise and a clear of the same alarm: only real
// changes are returned, and Active() lists the alarm in between.
TEST(AlarmBoard, ReportsRaisingAndClearingOnce) {
    drvhost::AlarmBoard board;
    using Change = drvhost::AlarmBoard::Change;
    const drvhost::AlarmReport raised{2, "id1", "id1", "名", "名", true};
    drvhost::AlarmReport cleared = raised;
    cleared.active = false;
    EXPECT_EQ(board.Report(cleared), Change::None);
    EXPECT_EQ(board.Report(raised), Change::Raised);
    EXPECT_EQ(board.Report(raised), Change::None);
    ASSERT_EQ(board.Active().size(), 1u);
    EXPECT_EQ(board.Active()[0].Text(), "名 [id1]");
    EXPECT_EQ(board.Report(cleared), Change::Cleared);
    EXPECT_TRUE(board.Active().empty());
    // Two different leading texts put the first in front; raised has "id1" twice, so it shows only
    // "名 [id1]".
    const drvhost::AlarmReport threshold{2, "signal", "id001", "255", "above", true};
    EXPECT_EQ(threshold.Text(), "signal above [id001]");
}

}  // namespace
}  // namespace e2e
