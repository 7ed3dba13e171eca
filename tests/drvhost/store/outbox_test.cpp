// The outbox rides on the history's transaction, keeps within its limit by
// dropping the oldest and counting them, and gives its messages oldest first.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/drvhost/store/history_fixture.h"
#include "tests/support/e2e_support.h"
#include "tests/support/other_connection.h"
#include "tools/drvhost/store/history_store.h"
#include "tools/drvhost/store/outbox.h"

namespace drvhost {
namespace {

OutboxMessage Message(const std::string& payload) {
    return {0, "p/1/document", payload, 1, false};
}

std::vector<std::string> Payloads(OutboxQueue& queue) {
    std::vector<std::string> payloads;
    for (const OutboxMessage& message : queue.After(0, 1000)) payloads.push_back(message.payload);
    return payloads;
}

// An outbox riding on a history file's transactions, and the sending
// side's view of the table.
class OutboxOnHistory : public ::testing::Test {
protected:
    OutboxOnHistory() { history.AddCompanion(&outbox); }

    e2e::TempDir dir;
    const std::string path = dir / "history.db";
    HistoryStore history{path};
    Outbox outbox{path, {}};
    OutboxQueue queue{path};
    const unsigned char record[4] = {1, 0, 0, 0};
};

TEST_F(OutboxOnHistory, WrittenWithTheHistoryRowOrNotAtAll) {
    // Another writer holds the database: neither the record nor the message
    // is stored, and both wait.
    e2e::OtherConnection other(path);
    ASSERT_TRUE(other.Run("BEGIN IMMEDIATE"));
    outbox.Stage(Message("first"));
    EXPECT_FALSE(history.Save(1, 100, record, sizeof record));
    EXPECT_EQ(outbox.Staged(), 1u);
    ASSERT_TRUE(other.Run("ROLLBACK"));
    EXPECT_EQ(queue.Count(), 0);

    outbox.Stage(Message("second"));
    EXPECT_TRUE(history.Save(1, 101, record, sizeof record));
    EXPECT_EQ(outbox.Staged(), 0u);
    EXPECT_EQ(Payloads(queue), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(history.Pending(), 0u);
}

// The announced devices go with the config messages: a transaction that
// fails writes neither, and a later one writes both; an empty topic forgets.
TEST_F(OutboxOnHistory, AnnouncedDevicesAreWrittenWithTheirConfigs) {
    e2e::OtherConnection other(path);
    ASSERT_TRUE(other.Run("BEGIN IMMEDIATE"));
    outbox.Stage({0, "ha/device/drvhost_1/config", "{}", 1, true});
    outbox.StageAnnounced(1, "ha/device/drvhost_1/config");
    EXPECT_FALSE(history.Save(1, 100, record, sizeof record));
    ASSERT_TRUE(other.Run("ROLLBACK"));
    EXPECT_TRUE(outbox.Announced().empty());
    EXPECT_EQ(queue.Count(), 0);

    outbox.Stage({0, "ha/device/drvhost_2/config", "{}", 1, true});
    outbox.StageAnnounced(2, "ha/device/drvhost_2/config");
    EXPECT_TRUE(history.Save(1, 101, record, sizeof record));
    EXPECT_EQ(outbox.Announced(),
              (std::map<std::uint32_t, std::string>{{1, "ha/device/drvhost_1/config"},
                                                    {2, "ha/device/drvhost_2/config"}}));
    EXPECT_EQ(queue.Count(), 2);

    outbox.Stage({0, "ha/device/drvhost_1/config", "", 1, true});
    outbox.StageAnnounced(1, "");
    ASSERT_TRUE(outbox.WriteNow(102));
    EXPECT_EQ(outbox.Announced(),
              (std::map<std::uint32_t, std::string>{{2, "ha/device/drvhost_2/config"}}));
    // Another run's outbox on the same file reads what this one announced.
    Outbox again(path, {});
    EXPECT_EQ(again.Announced().size(), 1u);
}

TEST(Outbox, LimitDropsTheOldestAndCountsThem) {
    const struct {
        OutboxLimit limit;
        std::vector<std::int64_t> times;  // one message written at each
        std::vector<std::string> kept;
        std::int64_t dropped;
    } kCases[] = {
        {{3, 0}, {10, 11, 12, 13, 14}, {"m3", "m4", "m5"}, 2},
        {{0, 60}, {0, 30, 61, 100}, {"m3", "m4"}, 2},  // older than 60 s before the newest
        {{3, 60}, {0, 100, 101, 102, 103}, {"m3", "m4", "m5"}, 2},
        {{10, 0}, {1, 2}, {"m1", "m2"}, 0},
    };
    for (const auto& test : kCases) {
        e2e::TempDir dir;
        e2e::FakeClock clock;
        Outbox outbox(dir / "history.db", test.limit, nullptr, &clock);
        OutboxQueue queue(dir / "history.db");
        std::int64_t dropped = 0;
        int n = 0;
        for (const std::int64_t time : test.times) {
            e2e::KeepTime(clock, time);
            outbox.Stage(Message("m" + std::to_string(++n)));
            ASSERT_TRUE(outbox.WriteNow(time)) << outbox.LastError();
            dropped += outbox.TakeDropped();
        }
        EXPECT_EQ(Payloads(queue), test.kept);
        EXPECT_EQ(dropped, test.dropped);
        EXPECT_EQ(queue.DroppedTotal(), test.dropped);
    }
}

// While the file cannot be written (here locked, as a full disk refuses it)
// at most `staged` messages wait in memory: the oldest go and are counted,
// in memory at once and in the table's count with the next write.
TEST(Outbox, MessagesWaitingForTheFileAreBoundedTheOldestDroppedAndCounted) {
    e2e::TempDir dir;
    OutboxLimit limit;
    limit.staged = 3;
    Outbox outbox(dir / "history.db", limit);
    OutboxQueue queue(dir / "history.db");
    e2e::OtherConnection other(dir / "history.db");
    ASSERT_TRUE(other.Run("BEGIN IMMEDIATE"));
    for (int n = 1; n <= 5; ++n) {
        outbox.Stage(Message("m" + std::to_string(n)));
        EXPECT_FALSE(outbox.WriteNow(n));
        EXPECT_LE(outbox.Staged(), 3u);
    }
    EXPECT_EQ(outbox.TakeDropped(), 2);
    ASSERT_TRUE(other.Run("ROLLBACK"));
    ASSERT_TRUE(outbox.WriteNow(6));
    EXPECT_EQ(Payloads(queue), (std::vector<std::string>{"m3", "m4", "m5"}));
    EXPECT_EQ(queue.DroppedTotal(), 2);
    EXPECT_EQ(outbox.TakeDropped(), 0);  // said once
    outbox.Stage(Message("m6"));
    ASSERT_TRUE(outbox.WriteNow(7));
    EXPECT_EQ(queue.DroppedTotal(), 2);  // counted once
}

TEST(Outbox, QueueGivesOldestFirstAndRemovesAcknowledged) {
    e2e::TempDir dir;
    Outbox outbox(dir / "history.db", {});
    OutboxQueue queue(dir / "history.db");
    for (const char* payload : {"a", "b", "c", "d"}) outbox.Stage(Message(payload));
    ASSERT_TRUE(outbox.WriteNow(1));
    const auto firstTwo = queue.After(0, 2);
    ASSERT_EQ(firstTwo.size(), 2u);
    EXPECT_EQ(firstTwo[1].payload, "b");
    EXPECT_EQ(queue.After(firstTwo[1].id, 10).front().payload, "c");
    queue.Remove({firstTwo[1].id});
    EXPECT_EQ(Payloads(queue), (std::vector<std::string>{"a", "c", "d"}));
    EXPECT_EQ(queue.Count(), 3);
}

// Acknowledged rows are deleted together, at most once in the queue's span
// (each delete is a commit that writes pages); meanwhile they are left out of
// what is given and counted, deleted before a read from the oldest (a new
// connection), and when the queue goes.
TEST(Outbox, QueueDeletesAcknowledgedRowsTogether) {
    e2e::TempDir dir;
    const std::string path = dir / "history.db";
    Outbox outbox(path, {});
    for (const char* payload : {"a", "b", "c", "d", "e"}) outbox.Stage(Message(payload));
    ASSERT_TRUE(outbox.WriteNow(1));
    const auto rows = [&] { return e2e::QueryNumber(path, "SELECT count(*) FROM outbox"); };
    {
        OutboxQueue queue(path, std::chrono::hours(1));
        const auto all = queue.After(0, 10);
        ASSERT_EQ(all.size(), 5u);
        queue.Remove({all[0].id});  // the first delete is due at once
        EXPECT_EQ(rows(), 4);
        queue.Remove({all[1].id});
        queue.Remove({all[2].id});
        EXPECT_EQ(rows(), 4);
        EXPECT_EQ(queue.Count(), 2);
        std::vector<std::string> after;
        for (const OutboxMessage& message : queue.After(all[2].id, 10)) {
            after.push_back(message.payload);
        }
        EXPECT_EQ(after, (std::vector<std::string>{"d", "e"}));
        EXPECT_EQ(Payloads(queue), (std::vector<std::string>{"d", "e"}));
        EXPECT_EQ(rows(), 2);
        queue.Remove({all[3].id});
        EXPECT_EQ(rows(), 2);
    }
    EXPECT_EQ(rows(), 1);
}

}  // namespace
}  // namespace drvhost
