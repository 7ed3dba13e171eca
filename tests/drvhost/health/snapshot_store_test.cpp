// The pages' snapshots: the cycle's points shared as the run read them, and
// an alarm that stays raised keeps the time it was first seen.
#include <gtest/gtest.h>

#include <memory>

#include "tools/drvhost/health/snapshot_store.h"

namespace drvhost {
namespace {

TEST(SnapshotStore, KeepsTheCyclesPointsAndWhenEachAlarmWasFirstSeen) {
    SnapshotStore store;
    EXPECT_EQ(store.Get(7), nullptr);
    auto document = std::make_shared<Json::Value>(Json::objectValue);
    (*document)["v"] = 230.5;
    const auto first =
        std::make_shared<const DevicePoints>(BuildPoints(document, MemberDescription(), 7, 1, 100));
    store.Put(7, 100, "{\"v\":230.5}\n", *document, {{"over", 2, 0}}, first);
    const auto taken = store.Get(7);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->points, first);
    EXPECT_EQ(taken->alarms.at(0).since, 100);

    const auto second =
        std::make_shared<const DevicePoints>(BuildPoints(document, MemberDescription(), 7, 2, 105));
    store.Put(7, 105, "", *document, {{"over", 2, 0}, {"smoke", 1, 0}}, second);
    const auto now = store.Get(7);
    EXPECT_EQ(now->points->seq, 2u);
    EXPECT_EQ(now->alarms.at(0).since, 100);
    EXPECT_EQ(now->alarms.at(1).since, 105);
    // A reader holding the earlier snapshot still sees it whole.
    EXPECT_EQ(taken->points->seq, 1u);
    EXPECT_EQ(store.Get(8), nullptr);
}

}  // namespace
}  // namespace drvhost
