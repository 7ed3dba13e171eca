// The write desk on a set clock, over a real history file and a line that
// only counts the writes it is asked to carry out: nothing outside the
// allow-list reaches the line, an id is written once, a select holds 10 s,
// an old request expires, and the audit holds every request, its pending
// row committed before the write and made unknown when a run ended there.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/drvhost/writes/desk_fixture.h"
#include "tests/support/e2e_support.h"
#include "tests/support/fake_line.h"
#include "tools/drvhost/store/history_store.h"
#include "tools/drvhost/store/store_writer.h"
#include "tools/drvhost/writes/write_audit.h"
#include "tools/drvhost/writes/write_audit_reader.h"
#include "tools/drvhost/writes/write_desk.h"

namespace e2e {
namespace {

using drvhost::AuditRow;
using drvhost::LineWriteResult;
using drvhost::WriteAnswer;
using drvhost::WriteAsk;
using drvhost::WriteDesk;
using drvhost::WriteRequest;
using std::chrono::seconds;

const std::vector<drvhost::WriteTarget> kTwoDevices{{101, "bay1-pdu", 0, 0}, {102, "", 0, 1}};

drvhost::WriteSettings Allowed() {
    drvhost::WriteSettings settings;
    settings.given = true;
    // Device 101 ("bay1-pdu"): register 4245 from 0 to 1000; a block of
    // three from 4240 with a bound each; device 102's 4245 after a select.
    settings.allow.push_back({101, 4245, 1, {0}, {1000}, false, 5});
    settings.allow.push_back({101, 4240, 3, {0, 10, 1}, {1, 20, 9}, false, 9});
    settings.allow.push_back({102, 4245, 1, {0}, {1000}, true, 14});
    return settings;
}

TEST(WriteDesk, NothingOutsideTheAllowListOrItsRangesReachesTheLine) {
    TempDir dir;
    Desk desk(dir / "history.db", Allowed(), kTwoDevices);
    const struct {
        const char* device;
        int reg;
        std::vector<std::uint16_t> values;
        const char* reason;
    } kCases[] = {
        {"bay1-pdu", 4246, {1}, "register 4246 may not be written"},
        {"bay1-pdu", 4244, {1, 1}, "registers 4244 to 4245 may not be written"},
        {"101", 4241, {15, 1, 1}, "registers 4241 to 4243 may not be written"},
        {"bay1-pdu", 4245, {1001}, "value 1001 for register 4245 is outside 0 to 1000"},
        {"101", 4240, {1, 21, 5}, "value 21 for register 4241 is outside 10 to 20"},
        {"101", 4241, {15, 0}, "value 0 for register 4242 is outside 1 to 9"},
        {"102", 4240, {0}, "register 4240 may not be written"},
        {"103", 4245, {1}, "no device 103 here"},
        {"bay1-pdu", 4245, {}, "a write holds 1 to 123 values, not 0"},
        {"bay1-pdu", 70000, {1}, "register 70000 is outside 0 to 65535"},
    };
    int id = 0;
    for (int round = 0; round < 20; ++round) {
        for (const auto& c : kCases) {
            const WriteAnswer answer =
                desk.Submit("r" + std::to_string(id++), c.device, c.reg, c.values);
            ASSERT_EQ(answer.outcome, "refused") << c.reason;
            ASSERT_EQ(answer.reason, c.reason);
            desk.Line();
        }
    }
    EXPECT_TRUE(desk.written.empty());
    EXPECT_TRUE(desk.settled.empty());
    const std::vector<AuditRow> rows = desk.Rows();
    ASSERT_EQ(rows.size(), 200u);
    for (const AuditRow& row : rows) EXPECT_EQ(row.outcome, "refused");
    // Newest first, with what was asked.
    EXPECT_EQ(rows.front().id, "r199");
    EXPECT_EQ(rows.front().reg, 70000);
    EXPECT_EQ(rows.back().device, "bay1-pdu");
    EXPECT_EQ(rows.back().values, std::vector<std::uint16_t>{1});
}

TEST(WriteDesk, AllowedWritesGoToTheLineOnceAndSettle) {
    TempDir dir;
    Desk desk(dir / "history.db", Allowed(), kTwoDevices);
    EXPECT_EQ(desk.Submit("a", "bay1-pdu", 4245, {1000}).outcome, "pending");
    // A part of a block entry, within its bounds.
    EXPECT_EQ(desk.Submit("b", "101", 4241, {20, 9}).outcome, "pending");
    EXPECT_TRUE(desk.desk->Waiting(0));
    desk.Line();
    EXPECT_FALSE(desk.desk->Waiting(0));
    ASSERT_EQ(desk.written.size(), 2u);
    EXPECT_EQ(desk.written[0].index, 0u);
    EXPECT_EQ(desk.written[0].write.address, 4245);
    EXPECT_EQ(desk.written[1].write.values, (std::vector<std::uint16_t>{20, 9}));
    ASSERT_EQ(desk.settled.size(), 2u);
    EXPECT_EQ(desk.settled[0].id, "a");
    EXPECT_EQ(desk.settled[0].outcome, "acknowledged");
    EXPECT_EQ(desk.settled[0].device, "bay1-pdu");
    EXPECT_EQ(desk.desk->Find("b")->outcome, "acknowledged");

    // The line's own results: not confirmed, and no answer.
    desk.Submit("c", "bay1-pdu", 4245, {1});
    desk.Line(3);
    desk.Submit("d", "bay1-pdu", 4245, {1});
    desk.Line(-1, "timeout after 1000 ms");
    EXPECT_EQ(desk.settled[2].outcome, "failed");
    EXPECT_EQ(desk.settled[3].outcome, "timeout");
    EXPECT_EQ(desk.settled[3].reason, "timeout after 1000 ms");

    const std::vector<AuditRow> rows = desk.Rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].outcome, "timeout");
    EXPECT_EQ(rows[1].outcome, "failed");
    EXPECT_EQ(rows[3].outcome, "acknowledged");
    EXPECT_EQ(rows[3].channel, "broker");
    EXPECT_EQ(desk.desk->Audit("102", 10).size(), 0u);
    EXPECT_EQ(desk.desk->Audit("bay1-pdu", 10).size(), 4u);
}

TEST(WriteDesk, RedeliveredIdsAreWrittenOnceAndAnsweredFromMemory) {
    TempDir dir;
    Desk desk(dir / "history.db", Allowed(), kTwoDevices);
    for (int k = 0; k < 1000; ++k) {
        const std::string id = "id-" + std::to_string(k % 10);
        const WriteAnswer answer = desk.Submit(id, "bay1-pdu", 4245, {7});
        EXPECT_EQ(answer.outcome, k < 10 ? "pending" : "acknowledged") << k;
        // The line takes its turn between the deliveries.
        desk.Line();
    }
    EXPECT_EQ(desk.written.size(), 10u);
    EXPECT_EQ(desk.Rows().size(), 10u);
    // Ten minutes on, an id is new again.
    desk.clock.now += std::chrono::minutes(10);
    EXPECT_EQ(desk.Submit("id-0", "bay1-pdu", 4245, {7}).outcome, "pending");
}

TEST(WriteDesk, ARequestItsChannelRefusedIsAuditedNeverQueuedNorRemembered) {
    TempDir dir;
    Desk desk(dir / "history.db", Allowed(), kTwoDevices);
    const auto unread = [&](const std::string& id, const std::string& refusal) {
        WriteAsk ask;
        ask.id = id;
        ask.channel = "http";
        ask.user = "ops";
        ask.device = "bay1-pdu";
        ask.refusal = refusal;
        return desk.desk->Submit(ask);
    };
    // Without an id its own reason stands, not the id's.
    EXPECT_EQ(unread("", "the body is not one JSON object").reason,
              "the body is not one JSON object");
    const std::string bad = "values needs whole numbers from 0 to 65535";
    const WriteAnswer first = unread("r9", bad);
    EXPECT_EQ(first.outcome, "refused");
    EXPECT_EQ(first.reason, bad);
    EXPECT_EQ(first.id, "r9");
    EXPECT_FALSE(desk.desk->Waiting(0));
    // A redelivery is refused alike; a corrected request of that id is taken.
    EXPECT_EQ(unread("r9", bad).reason, bad);
    EXPECT_EQ(desk.Submit("r9", "bay1-pdu", 4245, {7}).outcome, "pending");
    desk.Line();
    ASSERT_EQ(desk.written.size(), 1u);
    // Once it is seen, a bad body of its id gets its answer and writes nothing.
    EXPECT_EQ(unread("r9", bad).outcome, "acknowledged");
    desk.Line();
    EXPECT_EQ(desk.written.size(), 1u);

    const std::vector<AuditRow> rows = desk.Rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].outcome, "acknowledged");
    for (std::size_t k = 1; k < rows.size(); ++k) {
        EXPECT_EQ(rows[k].outcome, "refused") << k;
        EXPECT_EQ(rows[k].channel, "http") << k;
        EXPECT_EQ(rows[k].user, "ops") << k;
        EXPECT_EQ(rows[k].device, "bay1-pdu") << k;
    }
    EXPECT_EQ(rows[1].reason, bad);
    EXPECT_EQ(rows[3].id, "");
    EXPECT_EQ(rows[3].reason, "the body is not one JSON object");
}

TEST(WriteDesk, AnOperateWithinTenSecondsOfItsSelectIsWritten) {
    TempDir dir;
    Desk desk(dir / "history.db", Allowed(), kTwoDevices);
    // A plain write, and an operate before any select, are refused.
    EXPECT_EQ(desk.Submit("w", "102", 4245, {5}).reason,
              "register 4245 needs a select, then an operate");
    EXPECT_EQ(desk.Submit("o0", "102", 4245, {5}, false, true).reason,
              "an operate without a select");

    EXPECT_EQ(desk.Submit("s1", "102", 4245, {5}, true).outcome, "selected");
    desk.Line();
    EXPECT_TRUE(desk.written.empty());
    desk.clock.now += seconds(10);
    EXPECT_EQ(desk.Submit("o1", "102", 4245, {5}, false, true).outcome, "pending");
    desk.Line();
    ASSERT_EQ(desk.written.size(), 1u);
    EXPECT_EQ(desk.written[0].index, 1u);

    // One select, one operate: a second operate needs a select of its own.
    EXPECT_EQ(desk.Submit("o2", "102", 4245, {5}, false, true).outcome, "refused");

    EXPECT_EQ(desk.Submit("s3", "102", 4245, {5}, true).outcome, "selected");
    desk.clock.now += seconds(10) + std::chrono::milliseconds(1);
    const WriteAnswer late = desk.Submit("o3", "102", 4245, {5}, false, true);
    EXPECT_EQ(late.outcome, "expired");
    EXPECT_EQ(late.reason, "the select held 10 s");

    // The operate must be what was selected.
    desk.Submit("s4", "102", 4245, {5}, true);
    EXPECT_EQ(desk.Submit("o4", "102", 4245, {6}, false, true).reason,
              "the operate does not match the select");
    // Select and operate belong to confirmed entries only.
    EXPECT_EQ(desk.Submit("s5", "bay1-pdu", 4245, {5}, true).reason,
              "register 4245 is written without a select or an operate");
    desk.Line();
    EXPECT_EQ(desk.written.size(), 1u);
}

TEST(WriteDesk, RefusesBadIdsOldRequestsAndTooManyWaiting) {
    TempDir dir;
    Desk desk(dir / "history.db", Allowed(), kTwoDevices);
    const std::string bad[] = {"", std::string(65, 'x'), "tab\there", "caf\xc3\xa9"};
    for (const std::string& id : bad) {
        EXPECT_EQ(desk.Submit(id, "bay1-pdu", 4245, {1}).reason,
                  "the id must be 1 to 64 printable ASCII characters");
    }
    EXPECT_EQ(desk.Submit(std::string(64, '~'), "bay1-pdu", 4245, {1}).outcome, "pending");

    WriteAsk ask;
    ask.id = "old";
    ask.device = "bay1-pdu";
    ask.reg = 4245;
    ask.values = {1};
    ask.timeMs = desk.clock.WallMillis() - 31000;
    EXPECT_EQ(desk.desk->Submit(ask).outcome, "expired");
    ask.id = "recent";
    ask.timeMs = desk.clock.WallMillis() - 30000;
    EXPECT_EQ(desk.desk->Submit(ask).outcome, "pending");

    for (int k = 2; k < 16; ++k) {
        EXPECT_EQ(desk.Submit("q" + std::to_string(k), "bay1-pdu", 4245, {1}).outcome, "pending");
    }
    EXPECT_EQ(desk.Submit("q16", "bay1-pdu", 4245, {1}).reason,
              "16 writes already wait for bay1-pdu");
    // Another device's queue is its own.
    desk.Submit("s", "102", 4245, {1}, true);
    EXPECT_EQ(desk.Submit("o", "102", 4245, {1}, false, true).outcome, "pending");

    // What waits when the run stops is refused, not left pending.
    desk.desk->Stop();
    EXPECT_FALSE(desk.desk->Waiting(0));
    EXPECT_EQ(desk.settled.size(), 17u);
    EXPECT_EQ(desk.settled.back().outcome, "refused");
    EXPECT_EQ(desk.Submit("late", "bay1-pdu", 4245, {1}).reason, "drvhost is stopping");
    const std::vector<AuditRow> rows = desk.Rows();
    // The bad ids are kept as printable text, at most 64 bytes.
    EXPECT_EQ(rows.back().id, "");
    EXPECT_EQ(rows[rows.size() - 2].id, std::string(64, 'x'));
    EXPECT_EQ(rows[rows.size() - 3].id, "tab?here");
    for (const AuditRow& row : rows) EXPECT_NE(row.outcome, "pending");
}

TEST(WriteDesk, ThePendingRowIsStoredBeforeTheWriteAndUnknownAfterAStopThere) {
    TempDir dir;
    const std::string path = dir / "history.db";
    {
        Desk desk(path, Allowed(), kTwoDevices);
        desk.Submit("first", "bay1-pdu", 4245, {3});
        std::vector<std::string> seen;
        desk.desk->CarryOut(0, [&](std::size_t, const WriteRequest&) {
            // Read on a connection of its own, as another process would.
            drvhost::WriteAuditReader other(path);
            const auto row = other.Find("first");
            seen.push_back(row ? row->outcome : "none");
            return LineWriteResult{1, ""};
        });
        EXPECT_EQ(seen, std::vector<std::string>{"pending"});
        desk.writer.CommitNow();
        EXPECT_EQ(drvhost::WriteAuditReader(path).Find("first")->outcome, "acknowledged");

        // A run killed once the frame went out: the pending row is stored,
        // its outcome never is.
        desk.Submit("second", "bay1-pdu", 4245, {4});
        desk.Line();
        desk.audit.Take();  // the outcome staged, and lost with the process
        desk.audit.Committed();
    }
    drvhost::WriteAudit again(path);
    EXPECT_EQ(again.MarkedUnknown(), 1);
    drvhost::WriteAuditReader reader(path);
    const auto second = reader.Find("second");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->outcome, "unknown");
    EXPECT_EQ(second->reason, "drvhost stopped before the device answered");
    EXPECT_EQ(reader.Find("first")->outcome, "acknowledged");
    // New rows go on after the old ones.
    EXPECT_GT(again.NewKey(), 2);
}

TEST(WriteDesk, TheAuditGoesBackAsFarAsTheHistory) {
    TempDir dir;
    Desk desk(dir / "history.db", Allowed(), kTwoDevices, nullptr, 3600);
    for (int k = 0; k < 50; ++k) desk.Submit("old" + std::to_string(k), "bay1-pdu", 4246, {1});
    EXPECT_EQ(desk.Rows().size(), 50u);
    // Within the hour they stay; past it they go with the next commit.
    desk.clock.wall += 3600;
    desk.Submit("new0", "bay1-pdu", 4246, {1});
    EXPECT_EQ(desk.Rows().size(), 51u);
    desk.clock.wall += 61;
    desk.Submit("new1", "bay1-pdu", 4246, {1});
    const std::vector<AuditRow> rows = desk.Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, "new1");
    EXPECT_EQ(rows[1].id, "new0");
}

TEST(WriteDesk, AReloadedSiteBringsItsOwnAllowList) {
    TempDir dir;
    Desk desk(dir / "history.db", Allowed(), kTwoDevices);
    desk.Submit("a", "bay1-pdu", 4245, {1});
    desk.Submit("b", "102", 4245, {1}, true);
    desk.Submit("c", "102", 4245, {1}, false, true);
    desk.Submit("s", "102", 4245, {2}, true);
    // The new file allows 4245 of bay1-pdu only, now on a line of its own;
    // 102 stays where it was.
    drvhost::WriteSettings settings;
    settings.given = true;
    settings.allow.push_back({101, 4245, 1, {0}, {10}, false, 5});
    desk.desk->Replace(settings, {{101, "bay1-pdu", 7, 0}, {102, "", 0, 1}});
    // The write queued for bay1-pdu where it was goes out nowhere.
    ASSERT_EQ(desk.settled.size(), 1u);
    EXPECT_EQ(desk.settled[0].id, "a");
    EXPECT_EQ(desk.settled[0].outcome, "refused");
    // 102's write, checked when it was taken, still goes out; 102 may no
    // longer be written.
    desk.Line();
    ASSERT_EQ(desk.written.size(), 1u);
    EXPECT_EQ(desk.written[0].index, 1u);
    EXPECT_EQ(desk.Submit("o", "102", 4245, {2}, false, true).reason,
              "register 4245 may not be written");
    EXPECT_EQ(desk.Submit("d", "bay1-pdu", 4245, {11}).reason,
              "value 11 for register 4245 is outside 0 to 10");
    EXPECT_EQ(desk.Submit("e", "bay1-pdu", 4245, {10}).outcome, "pending");
    EXPECT_FALSE(desk.desk->Waiting(0));
    EXPECT_TRUE(desk.desk->Waiting(7));
}

}  // namespace
}  // namespace e2e
