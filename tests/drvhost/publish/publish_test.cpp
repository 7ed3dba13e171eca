// drvhost publishing to a real Mosquitto broker started by each test:
// documents and alarms in order, an outage and a kill that lose nothing, the
// outbox's limit, a row the library refuses, a refused password, TLS and
// OpenSSL's reason when it fails, and a broker that speaks only MQTT 3.1.1.
#include <mosquitto.h>
#include <sqlite3.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <map>
#include <utility>

#include <gtest/gtest.h>

#include "tests/drvhost/publish/publish_host.h"
#include "tests/support/mqtt_broker.h"
#include "tests/support/tcp_peer.h"

namespace mqtt_test {
namespace {

using e2e::ChildProcess;
using e2e::HostRun;
using e2e::TempDir;
using std::chrono::seconds;

// Joins the prefix "site", which the tests write to settings.json, with the data id 7 that the
// hosts are started with. The three have to change together.
constexpr const char* kDocuments = "site/7/document";

// One broker: the shared command with `url` as its only --mqtt.
std::vector<std::string> HostArgs(const TempDir& dir, const std::string& url,
                                  const std::vector<std::string>& more) {
    return mqtt_test::HostArgs(dir, std::vector<std::string>{url}, more);
}

// True when `expected` appears in `received` in order, each one; repeats
// (a message sent again after a reconnect) may come in between. Two cycles
// may give equal documents, so the count is held too.
bool InOrderNoneMissing(const std::vector<Json::Value>& expected,
                        const std::vector<std::string>& received) {
    // Index of the next document still to be found. For expected A, B and received A, A, B it goes
    // to 1, stays there on the repeat and ends at 2.
    std::size_t next = 0;
    for (const std::string& payload : received) {
        // The bound is tested first because payloads may still follow after the last expected
        // document was found. Parsing both sides makes the comparison one of content, not of
        // spacing.
        if (next < expected.size() && ParseJson(payload) == expected[next]) ++next;
    }
    return next == expected.size() && received.size() >= expected.size();
}

// Returns the first column of the first row, or -1 when the database cannot be opened, the query
// fails or there is no row. A missing table therefore cannot pass for an empty one where a test
// expects 0.
std::int64_t Count(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    // Read-only, so a wrong path is not created as a new empty database, and a look at the outbox
    // cannot change it.
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    std::int64_t count = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        count = sqlite3_column_int64(statement, 0);
    }
    // Both calls also run after a failure: finalizing a null statement does nothing, and a handle
    // whose opening failed still has to be closed.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return count;
}

// Reads the events file while the host may still be running. The count grows whether or not a
// broker is there, so the outage tests use it to tell how many cycles have passed.
std::size_t DocumentsLogged(const TempDir& dir) {
    return CycleDocuments(e2e::ReadJsonLines(dir / "events.jsonl", true)).size();
}

TEST(Publish, DocumentsArriveInOrderAsTheirText) {
    TempDir dir;
    Broker broker(dir);
    Subscriber subscriber(broker.Port(), "site/#");
    e2e::WriteText(dir / "settings.json", R"({"mqtt": {"prefix": "site", "document": true}})");
    ChildProcess host(HostArgs(dir, broker.Url(), {"--cycles", "6"}), dir / "host.out",
                      dir / "host.err");
    const HostRun run = e2e::CollectRun(dir, host.Wait(seconds(30)));
    ASSERT_EQ(run.status, 0) << run.err;
    const auto expected = CycleDocuments(run.events);
    ASSERT_EQ(expected.size(), 6u);
    ASSERT_TRUE(
        e2e::WaitUntil([&] { return subscriber.Payloads(kDocuments).size() >= 6; }, seconds(10)));
    // Sent once each, in order, each the document's own text.
    const auto documents = subscriber.Payloads(kDocuments);
    ASSERT_EQ(documents.size(), 6u);
    for (std::size_t i = 0; i < documents.size(); ++i) {
        EXPECT_EQ(ParseJson(documents[i]), expected[i]) << i;
    }
    EXPECT_EQ(subscriber.Payloads("site/7/state"), std::vector<std::string>{"online"});
    EXPECT_TRUE(e2e::WaitUntil([&] { return subscriber.Payloads("site/presence").size() >= 2; },
                               seconds(5)));
    EXPECT_EQ(subscriber.Payloads("site/presence"),
              (std::vector<std::string>{"online", "offline"}));
    EXPECT_NE(run.err.find("broker mqtt://127.0.0.1:" + std::to_string(broker.Port()) +
                           ": connected, backlog "),
              std::string::npos);
    EXPECT_EQ(Count(dir / "h.db", "SELECT count(*) FROM outbox"), 0);
}

// By default a cycle goes out as its points, by exception, and the last
// picture retained; the document only when asked for.
TEST(Publish, PointsGoByExceptionWithTheLastPictureRetained) {
    TempDir dir;
    Broker broker(dir);
    Subscriber subscriber(broker.Port(), "site/#");
    e2e::WriteText(dir / "settings.json", R"({"mqtt": {"prefix": "site"}})");
    const std::string members = std::string(QK_EXAMPLES_DIR) + "/qk52v_dr.members.yaml";
    ChildProcess host(HostArgs(dir, broker.Url(), {"--cycles", "6", "--members", members}),
                      dir / "host.out", dir / "host.err");
    const HostRun run = e2e::CollectRun(dir, host.Wait(seconds(30)));
    ASSERT_EQ(run.status, 0) << run.err;
    const auto documents = CycleDocuments(run.events);
    ASSERT_EQ(documents.size(), 6u);
    ASSERT_TRUE(e2e::WaitUntil([&] { return subscriber.Payloads("site/presence").size() >= 2; },
                               seconds(10)));
    EXPECT_TRUE(subscriber.Payloads("site/7/document").empty());
    const auto points = subscriber.Payloads("site/7/points");
    ASSERT_FALSE(points.empty());
    // The first is whole: every described member and alarm, by its id.
    const Json::Value first = ParseJson(points.front());
    EXPECT_EQ(first["dataId"].asInt(), 7);
    EXPECT_EQ(first["seq"].asUInt64(), 1u);
    EXPECT_EQ(first["members"].size(), 61u) << points.front();
    EXPECT_EQ(first["alarms"].size(), 9u) << points.front();
    EXPECT_EQ(points.front().find("\\u"), std::string::npos);
    // Each message's values are those of its cycle, found by its seq.
    std::uint64_t seq = 0;
    for (const std::string& text : points) {
        const Json::Value message = ParseJson(text);
        ASSERT_GT(message["seq"].asUInt64(), seq) << text;
        seq = message["seq"].asUInt64();
        ASSERT_LE(seq, documents.size());
        const Json::Value& document = documents[seq - 1];
        if (message["members"].isMember("feed_a_ua")) {
            EXPECT_NEAR(message["members"]["feed_a_ua"].asDouble(),
                        document["A路进线-A相电压"].asDouble(), 1e-4)
                << text;
        }
        if (message["members"].isMember("breaker_a")) {
            EXPECT_EQ(message["members"]["breaker_a"], document["A路进线总开关状态"]) << text;
        }
    }
    // A subscriber that comes later starts whole from the last picture.
    Subscriber late(broker.Port(), "site/7/last");
    ASSERT_TRUE(e2e::WaitUntil([&] { return !late.Received().empty(); }, seconds(5)));
    const Message last = late.Received().front();
    EXPECT_TRUE(last.retain);
    const Json::Value picture = ParseJson(last.payload);
    EXPECT_EQ(picture["members"].size(), 61u) << last.payload;
    EXPECT_EQ(picture["alarms"].size(), 9u) << last.payload;
    EXPECT_GE(picture["seq"].asUInt64(), 1u);
}

TEST(Publish, PresenceWillIsSentWhenDrvhostDies) {
    TempDir dir;
    Broker broker(dir);
    Subscriber subscriber(broker.Port(), "site/presence");
    // An MQTT broker gives up a silent client after one and a half times the keep-alive, here 7.5
    // seconds, which still falls within the 10 second wait below even if the broken connection
    // itself goes unnoticed.
    e2e::WriteText(dir / "settings.json", R"({"mqtt": {"prefix": "site", "keepAlive": 5}})");
    ChildProcess host(HostArgs(dir, broker.Url(), {}), dir / "host.out", dir / "host.err");
    // The will is handed over when connecting, so the host must be known to be online before it is
    // killed.
    ASSERT_TRUE(
        e2e::WaitUntil([&] { return !subscriber.Payloads("site/presence").empty(); }, seconds(10)));
    // SIGKILL cannot be caught, so the host has no chance to say "offline" itself; that message
    // can only be the will sent by the broker.
    host.Signal(SIGKILL);
    host.Wait(seconds(5));
    EXPECT_TRUE(e2e::WaitUntil([&] { return subscriber.Payloads("site/presence").size() >= 2; },
                               seconds(10)));
    EXPECT_EQ(subscriber.Payloads("site/presence"),
              (std::vector<std::string>{"online", "offline"}));
}

TEST(Publish, AlarmsArriveWithTheirArgumentsBeforeTheirDocument) {
    TempDir dir;
    Broker broker(dir);
    Subscriber subscriber(broker.Port(), "site/#");
    e2e::WriteText(dir / "settings.json", R"({"mqtt": {"prefix": "site", "document": true}})");
    e2e::WriteText(dir / "work/ini/7.ini",
                   "[AI]\n"
                   "A路进线-A相电压=052100060,A路进线-A相电压\n"
                   "[ALARM]\n"
                   "A路进线总开关分闸=052106051\n");
    const std::string scenario = dir / "scenario.json";
    e2e::WriteText(scenario, R"({"4097": 3, "4100": 1})");
    e2e::Simulator simulator(dir, {"--static", "--registers", scenario});
    ChildProcess host(
        e2e::HostCommand(dir, {"--port", simulator.Port(), "--workdir", dir / "work", "--data-id",
                               "7", "--history", dir / "h.db", "--interval", "0.05", "--mqtt",
                               broker.Url(), "--settings", dir / "settings.json"}),
        dir / "host.out", dir / "host.err");
    ASSERT_TRUE(e2e::WaitUntil([&] { return subscriber.Payloads("site/7/alarm").size() == 1; },
                               seconds(10)))
        << e2e::ReadText(dir / "host.err");
    e2e::WriteText(scenario, R"({"4097": 0, "4100": 0})");
    simulator.Process().Signal(SIGHUP);
    ASSERT_TRUE(e2e::WaitUntil([&] { return subscriber.Payloads("site/7/alarm").size() == 2; },
                               seconds(10)));
    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(seconds(10)), 0);

    const auto alarms = subscriber.Payloads("site/7/alarm");
    const Json::Value raised = ParseJson(alarms[0]);
    const Json::Value cleared = ParseJson(alarms[1]);
    EXPECT_EQ(raised["level"].asInt(), 2);
    EXPECT_EQ(raised["a"].asString(), "052106051");
    EXPECT_EQ(raised["b"].asString(), "052106051");
    EXPECT_EQ(raised["c"].asString(), "A路进线总开关分闸");
    EXPECT_EQ(raised["d"].asString(), "A路进线总开关分闸");
    EXPECT_TRUE(raised["active"].asBool());
    EXPECT_EQ(raised["seq"].asInt(), 1);
    EXPECT_EQ(cleared["a"].asString(), "052106051");
    EXPECT_FALSE(cleared["active"].asBool());
    // A cycle's alarm goes out before the document of the same cycle.
    const auto received = subscriber.Received();
    std::size_t firstAlarm = received.size(), firstDocument = received.size();
    for (std::size_t i = received.size(); i-- > 0;) {
        if (received[i].topic == "site/7/alarm") firstAlarm = i;
        if (received[i].topic == "site/7/document") firstDocument = i;
    }
    EXPECT_LT(firstAlarm, firstDocument);
}

TEST(Publish, DeviceStateFollowsTheCycles) {
    TempDir dir;
    Broker broker(dir);
    Subscriber subscriber(broker.Port(), "site/7/state");
    e2e::WriteText(dir / "settings.json", R"({"mqtt": {"prefix": "site"}})");
    // Held by pointer so that the test can end the simulator while the host goes on polling.
    auto simulator = std::make_unique<e2e::Simulator>(dir);
    // The short timeout makes the cycles without an answer fail quickly enough for the waits
    // below.
    ChildProcess host(
        e2e::HostCommand(dir, {"--port", simulator->Port(), "--data-id", "7", "--history",
                               dir / "h.db", "--interval", "0.05", "--timeout", "100", "--mqtt",
                               broker.Url(), "--settings", dir / "settings.json"}),
        dir / "host.out", dir / "host.err");
    ASSERT_TRUE(
        e2e::WaitUntil([&] { return !subscriber.Payloads("site/7/state").empty(); }, seconds(10)));
    // The device stops answering: its cycles fail and it goes offline, once.
    simulator.reset();
    // Waits for at least two messages here; the exact list is compared once the host has stopped,
    // when further failed cycles or the shutdown could have added a repeat.
    EXPECT_TRUE(e2e::WaitUntil([&] { return subscriber.Payloads("site/7/state").size() >= 2; },
                               seconds(10)));
    host.Signal(SIGTERM);
    host.Wait(seconds(10));
    EXPECT_EQ(subscriber.Payloads("site/7/state"), (std::vector<std::string>{"online", "offline"}));
}

TEST(Publish, OutageOfSeveralCyclesLosesNothing) {
    TempDir dir;
    Broker broker(dir);
    Subscriber subscriber(broker.Port(), "site/7/document");
    e2e::WriteText(dir / "settings.json", R"({"mqtt": {"prefix": "site", "document": true}})");
    ChildProcess host(HostArgs(dir, broker.Url(), {}), dir / "host.out", dir / "host.err");
    ASSERT_TRUE(
        e2e::WaitUntil([&] { return subscriber.Payloads(kDocuments).size() >= 3; }, seconds(10)));
    broker.Stop();
    const std::size_t before = DocumentsLogged(dir);
    ASSERT_TRUE(e2e::WaitUntil([&] { return DocumentsLogged(dir) >= before + 20; }, seconds(20)));
    broker.Start();
    // Back on the link's next try (its back-off has grown meanwhile), then
    // a few cycles more.
    ASSERT_TRUE(e2e::WaitUntil(
        [&] {
            return e2e::ReadText(dir / "host.err").find("connected to broker") != std::string::npos;
        },
        seconds(40)));
    const std::size_t back = DocumentsLogged(dir);
    ASSERT_TRUE(e2e::WaitUntil([&] { return DocumentsLogged(dir) >= back + 5; }, seconds(20)));
    host.Signal(SIGTERM);
    const HostRun run = e2e::CollectRun(dir, host.Wait(seconds(10)));
    EXPECT_EQ(run.status, 0) << run.err;
    const auto expected = CycleDocuments(run.events);
    EXPECT_TRUE(e2e::WaitUntil(
        [&] { return InOrderNoneMissing(expected, subscriber.Payloads(kDocuments)); }, seconds(15)))
        << expected.size() << " documents, " << subscriber.Payloads(kDocuments).size()
        << " received";
    EXPECT_NE(run.err.find("lost broker"), std::string::npos) << run.err;
    // The library's reason reads on into what follows, without a stray ".;".
    EXPECT_EQ(run.err.find(".;"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("connected to broker"), std::string::npos) << run.err;
}

TEST(Publish, BacklogOfAKilledRunIsSentByTheNext) {
    TempDir dir;
    Broker broker(dir);
    Subscriber subscriber(broker.Port(), "site/7/document");
    e2e::WriteText(dir / "settings.json", R"({"mqtt": {"prefix": "site", "document": true}})");
    auto host = std::make_unique<ChildProcess>(HostArgs(dir, broker.Url(), {}), dir / "host.out",
                                               dir / "host.err");
    ASSERT_TRUE(
        e2e::WaitUntil([&] { return subscriber.Payloads(kDocuments).size() >= 2; }, seconds(10)));
    broker.Stop();
    // Ten documents committed to the outbox while the broker is away.
    ASSERT_TRUE(e2e::WaitUntil(
        [&] {
            return Count(dir / "h.db",
                         "SELECT count(*) FROM outbox WHERE topic = 'site/7/document'") >= 10;
        },
        seconds(20)));
    host->Signal(SIGKILL);
    host->Wait(seconds(5));
    // The cycles committed before the kill, each with its row; those of the
    // interval the kill cut short were never stored and never go out.
    auto expected = CycleDocuments(e2e::ReadJsonLines(dir / "events.jsonl", true));
    const auto committed =
        static_cast<std::size_t>(Count(dir / "h.db", "SELECT count(*) FROM history"));
    ASSERT_LE(committed, expected.size());
    expected.resize(committed);

    broker.Start();
    host = std::make_unique<ChildProcess>(HostArgs(dir, broker.Url(), {"--cycles", "2"}),
                                          dir / "host.out", dir / "host.err");
    const HostRun run = e2e::CollectRun(dir, host->Wait(seconds(30)));
    EXPECT_EQ(run.status, 0) << run.err;
    for (const Json::Value& document : CycleDocuments(run.events)) expected.push_back(document);
    EXPECT_TRUE(e2e::WaitUntil(
        [&] { return InOrderNoneMissing(expected, subscriber.Payloads(kDocuments)); }, seconds(15)))
        << expected.size() << " documents, " << subscriber.Payloads(kDocuments).size()
        << " received";
}

// The library's reason as a line gives it: without its closing full stop.
std::string LibraryReason(int rc) {
    // Asking the library for its text keeps the expectation right when another release words it
    // differently.
    std::string reason = mosquitto_strerror(rc);
    // The test for empty comes first because back() on an empty string is undefined.
    if (!reason.empty() && reason.back() == '.') reason.pop_back();
    return reason;
}

// Writes a row into the outbox as no run of drvhost would; returns its id.
std::int64_t WriteDamagedRow(const std::string& path, const std::string& topic, int qos) {
    // Goes straight to the table, past whatever checks the host makes on its own messages. Call it
    // while no host is running on this database; the result is -1 when the row could not be
    // written.
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO outbox (time, topic, payload, qos, retain)"
                       " VALUES (0, ?, 'damaged', ?, 0)",
                       -1, &insert, nullptr);
    // The length is passed explicitly so that a NUL inside the topic is stored and does not end
    // it. SQLITE_STATIC makes no copy, which is enough because the topic outlives the statement.
    sqlite3_bind_text(insert, 1, topic.data(), static_cast<int>(topic.size()), SQLITE_STATIC);
    sqlite3_bind_int(insert, 2, qos);
    const bool written = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_finalize(insert);
    // The row id belongs to the connection, so it is read before the connection is closed.
    const std::int64_t id = written ? sqlite3_last_insert_rowid(db) : -1;
    sqlite3_close(db);
    return id;
}

TEST(Publish, RowTheLibraryRefusesIsDroppedAndTheRestGoOut) {
    const struct {
        std::string topic;
        int qos;
        std::string reason;
    } kDamaged[] = {
        {"site/7/+", 1, LibraryReason(MOSQ_ERR_INVAL)},         // a wildcard
        {"", 1, LibraryReason(MOSQ_ERR_INVAL)},                 // no topic
        {"site/7/document", 3, LibraryReason(MOSQ_ERR_INVAL)},  // no such QoS
        {"site/\xff/document", 1, LibraryReason(MOSQ_ERR_MALFORMED_UTF8)},
        {std::string("site/7\0/document", 16), 1, "its topic holds a NUL byte"},
    };
    TempDir dir;
    const int port = FreePort();  // nothing listens there yet
    e2e::WriteText(dir / "settings.json", R"({"mqtt": {"prefix": "site", "document": true}})");
    const std::string url = "mqtt://127.0.0.1:" + std::to_string(port);
    ChildProcess first(HostArgs(dir, url, {"--cycles", "2"}), dir / "host.out", dir / "host.err");
    HostRun run = e2e::CollectRun(dir, first.Wait(seconds(30)));
    ASSERT_EQ(run.status, 0) << run.err;
    auto expected = CycleDocuments(run.events);
    ASSERT_EQ(expected.size(), 2u);
    std::vector<std::int64_t> ids;
    for (const auto& damaged : kDamaged) {
        ids.push_back(WriteDamagedRow(dir / "h.db", damaged.topic, damaged.qos));
        ASSERT_GT(ids.back(), 0);
    }

    // The next run meets the damaged rows between the first run's messages
    // and its own: each is dropped with a line, and all the others arrive.
    Broker broker(dir, "", port);
    Subscriber subscriber(port, "site/#");
    ChildProcess second(HostArgs(dir, url, {"--cycles", "2"}), dir / "host.out", dir / "host.err");
    run = e2e::CollectRun(dir, second.Wait(seconds(30)));
    EXPECT_EQ(run.status, 0) << run.err;
    for (const Json::Value& document : CycleDocuments(run.events)) expected.push_back(document);
    EXPECT_TRUE(e2e::WaitUntil(
        [&] { return InOrderNoneMissing(expected, subscriber.Payloads(kDocuments)); }, seconds(15)))
        << expected.size() << " documents, " << subscriber.Payloads(kDocuments).size()
        << " received";
    for (std::size_t k = 0; k < ids.size(); ++k) {
        EXPECT_NE(run.err.find("outbox: dropped message " + std::to_string(ids[k]) +
                               ", which cannot be sent: " + kDamaged[k].reason + "\n"),
                  std::string::npos)
            << kDamaged[k].reason << "\n"
            << run.err;
    }
    EXPECT_EQ(Count(dir / "h.db", "SELECT count(*) FROM outbox"), 0);
    const auto dropped = std::to_string(std::size(kDamaged));
    EXPECT_EQ(Count(dir / "h.db", "SELECT count FROM outbox_dropped"),
              static_cast<std::int64_t>(std::size(kDamaged)));
    EXPECT_TRUE(e2e::WaitUntil(
        [&] {
            const auto counts = subscriber.Payloads("site/outbox/dropped");
            return !counts.empty() && counts.back() == dropped;
        },
        seconds(10)));
    EXPECT_EQ(subscriber.Payloads("site/7/document").size(), expected.size());
}

TEST(Publish, OutboxLimitDropsTheOldestAndSaysHowMany) {
    TempDir dir;
    const int port = FreePort();  // nothing listens there yet
    e2e::WriteText(dir / "settings.json",
                   R"({"mqtt": {"prefix": "site", "document": true, "outboxRows": 3,
                               "deadbandPercent": 100}})");
    const std::string url = "mqtt://127.0.0.1:" + std::to_string(port);
    // The described members only, whose points a band of 100 % sends with
    // the first cycle alone: the messages of each cycle are known.
    const std::string members = std::string(QK_EXAMPLES_DIR) + "/qk52v_dr.members.yaml";
    ChildProcess first(HostArgs(dir, url, {"--cycles", "8", "--members", members}),
                       dir / "host.out", dir / "host.err");
    HostRun run = e2e::CollectRun(dir, first.Wait(seconds(30)));
    EXPECT_EQ(run.status, 0) << run.err;
    // State "online", the first points and last picture, the first turn's
    // health of the device, the line and the run, and eight documents; three
    // kept: the newest documents.
    EXPECT_EQ(Count(dir / "h.db", "SELECT count(*) FROM outbox"), 3);
    EXPECT_EQ(Count(dir / "h.db", "SELECT count(*) FROM outbox WHERE topic = 'site/7/document'"),
              3);
    EXPECT_EQ(Count(dir / "h.db", "SELECT count FROM outbox_dropped"), 11);
    // Said at the first drop, the rest summed at the end: however the
    // commits split the run, the lines add up to every message dropped.
    const std::string said = "outbox limit: dropped the ";
    int saidDropped = 0;
    for (const std::string& line : e2e::Lines(run.err)) {
        if (line.rfind("drvhost: " + said, 0) != 0) continue;
        EXPECT_NE(line.find(" oldest messages (counted on site/outbox/dropped)"), std::string::npos)
            << line;
        saidDropped += std::stoi(line.substr(("drvhost: " + said).size()));
    }
    EXPECT_EQ(saidDropped, 11) << run.err;
    const auto firstRun = CycleDocuments(run.events);
    ASSERT_EQ(firstRun.size(), 8u);

    // A broker on that port now: the count is published, then what was kept,
    // oldest first.
    Broker broker(dir, "", port);
    Subscriber subscriber(port, "site/#");
    // Room for the second run's first turn (state, points, last picture,
    // document and three health messages) beside the three kept, whether or
    // not the backlog has gone by then: nothing more is dropped.
    e2e::WriteText(dir / "settings.json",
                   R"({"mqtt": {"prefix": "site", "document": true, "outboxRows": 10}})");
    ChildProcess second(HostArgs(dir, url, {"--cycles", "1", "--members", members}),
                        dir / "host.out", dir / "host.err");
    run = e2e::CollectRun(dir, second.Wait(seconds(30)));
    EXPECT_EQ(run.status, 0) << run.err;
    const std::int64_t dropped = Count(dir / "h.db", "SELECT count FROM outbox_dropped");
    EXPECT_EQ(dropped, 11);
    EXPECT_TRUE(e2e::WaitUntil(
        [&] {
            // The count as the backlog left, then as the new cycle left it.
            const auto counts = subscriber.Payloads("site/outbox/dropped");
            return !counts.empty() && counts.back() == std::to_string(dropped);
        },
        seconds(10)));
    const std::vector<Json::Value> tail{firstRun[5], firstRun[6], firstRun[7],
                                        CycleDocuments(run.events).back()};
    EXPECT_TRUE(e2e::WaitUntil(
        [&] { return InOrderNoneMissing(tail, subscriber.Payloads(kDocuments)); }, seconds(10)));
    // Nothing of the five dropped: the three kept and the new one.
    EXPECT_EQ(subscriber.Payloads(kDocuments).size(), 4u);
}

TEST(Publish, WrongPasswordIsRefusedInOneLineAndPollingGoesOn) {
    const struct {
        const char* password;
        bool accepted;
    } kCases[] = {{"right-0ne", true}, {"wr0ng-pass", false}};
    for (const auto& test : kCases) {
        TempDir dir;
        ASSERT_EQ(
            std::system(("mosquitto_passwd -c -b " + dir / "passwd" + " site7 right-0ne").c_str()),
            0);
        Broker broker(dir, "allow_anonymous false\npassword_file " + dir / "passwd" + "\n");
        Subscriber subscriber(broker.Port(), "site/#", "site7", "right-0ne");
        e2e::WriteText(dir / "credentials", std::string("site7\n") + test.password + "\n");
        e2e::WriteText(
            dir / "settings.json",
            R"({"mqtt": {"prefix": "site", "document": true, "credentialsFile": "credentials"}})");
        ChildProcess host(HostArgs(dir, broker.Url(), {"--cycles", "20"}), dir / "host.out",
                          dir / "host.err");
        const HostRun run = e2e::CollectRun(dir, host.Wait(seconds(30)));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(CycleDocuments(run.events).size(), 20u);
        const std::string refusal =
            "refused the connection: Not authorized (the user name and password of " +
            dir / "credentials" + "); polling goes on";
        std::size_t refusals = 0;
        for (const std::string& line : e2e::Lines(run.err)) {
            if (line.find(refusal) != std::string::npos) ++refusals;
        }
        EXPECT_EQ(refusals, test.accepted ? 0u : 1u) << run.err;
        for (const std::string& output : {run.err, run.out, e2e::ReadText(dir / "events.jsonl")}) {
            EXPECT_EQ(output.find(test.password), std::string::npos);
        }
        if (test.accepted) {
            EXPECT_TRUE(e2e::WaitUntil([&] { return subscriber.Payloads(kDocuments).size() == 20; },
                                       seconds(10)));
        } else {
            // Every document waits, with the state, the points and the health.
            EXPECT_EQ(
                Count(dir / "h.db", "SELECT count(*) FROM outbox WHERE topic = 'site/7/document'"),
                20);
            EXPECT_GE(Count(dir / "h.db", "SELECT count(*) FROM outbox"), 24);
        }
    }
}

// In `dir`: ca.pem, a certificate for localhost it signed (server.pem,
// server.key), and other-ca.pem, a CA that signed nothing; gives the
// broker's TLS listener settings.
std::string MakeBrokerTls(const TempDir& dir) {
    const std::string make =
        "cd " + dir.Path() +
        " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=test-ca"
        " -keyout ca.key -out ca.pem 2>/dev/null"
        " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=other-ca"
        " -keyout other-ca.key -out other-ca.pem 2>/dev/null"
        " && openssl req -newkey rsa:2048 -nodes -subj /CN=localhost"
        " -keyout server.key -out server.csr 2>/dev/null"
        " && printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > san.cnf"
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
        " -extfile san.cnf -out server.pem 2>/dev/null";
    EXPECT_EQ(std::system(make.c_str()), 0);
    return "allow_anonymous true\ncafile " + dir / "ca.pem" + "\ncertfile " + dir / "server.pem" +
           "\nkeyfile " + dir / "server.key" + "\n";
}

TEST(Publish, TlsWithTheTestsOwnCa) {
    TempDir dir;
    Broker broker(dir, MakeBrokerTls(dir));
    const Subscriber::Tls tls{dir / "ca.pem"};
    Subscriber subscriber(broker.Port(), "site/#", "", "", &tls);
    e2e::WriteText(dir / "settings.json",
                   R"({"mqtt": {"prefix": "site", "document": true, "caFile": "ca.pem"}})");
    const std::string url = "mqtts://localhost:" + std::to_string(broker.Port());
    ChildProcess host(HostArgs(dir, url, {"--cycles", "3"}), dir / "host.out", dir / "host.err");
    const HostRun run = e2e::CollectRun(dir, host.Wait(seconds(30)));
    EXPECT_EQ(run.status, 0) << run.err;
    const auto expected = CycleDocuments(run.events);
    EXPECT_TRUE(e2e::WaitUntil(
        [&] { return InOrderNoneMissing(expected, subscriber.Payloads(kDocuments)); }, seconds(10)))
        << run.err;
}

// The broker's certificate signed by a CA other than the one drvhost is
// given: the line said "A TLS error occurred" and nothing of why.
TEST(Publish, TlsFailureNamesOpenSslsReason) {
    TempDir dir;
    Broker broker(dir, MakeBrokerTls(dir));
    e2e::WriteText(dir / "settings.json",
                   R"({"mqtt": {"prefix": "site", "caFile": "other-ca.pem"}})");
    const std::string url = "mqtts://localhost:" + std::to_string(broker.Port());
    ChildProcess host(HostArgs(dir, url, {"--cycles", "10"}), dir / "host.out", dir / "host.err");
    const HostRun run = e2e::CollectRun(dir, host.Wait(seconds(30)));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(CycleDocuments(run.events).size(), 10u);
    // Said once, however often it is tried again.
    const std::string line = "drvhost: cannot reach broker " + url +
                             ": A TLS error occurred: certificate verify failed; polling goes on, "
                             "messages wait in the outbox";
    const std::vector<std::string> said = e2e::Lines(run.err);
    EXPECT_EQ(std::count(said.begin(), said.end(), line), 1) << run.err;
}

// One MQTT packet from `peer`: its fixed header and its body, or what came.
std::vector<unsigned char> TakePacket(test_support::TcpPeer& peer) {
    std::vector<unsigned char> packet = peer.Take(1);
    std::size_t length = 0;
    for (int shift = 0; shift < 28; shift += 7) {
        const std::vector<unsigned char> byte = peer.Take(1);
        if (byte.empty()) return packet;
        packet.push_back(byte[0]);
        length |= static_cast<std::size_t>(byte[0] & 0x7F) << shift;
        if ((byte[0] & 0x80) == 0) break;
    }
    const std::vector<unsigned char> body = peer.Take(length);
    packet.insert(packet.end(), body.begin(), body.end());
    return packet;
}

// A CONNECT's protocol level, and the Maximum Packet Size it asks for (0:
// none).
std::pair<int, std::uint32_t> LevelAndLimit(const std::vector<unsigned char>& connect) {
    std::size_t at = 1;
    while (at < connect.size() && (connect[at] & 0x80) != 0) ++at;
    const std::size_t body = at + 1;
    // 0 4 "MQTT", level, flags, keep-alive (2), then MQTT 5's properties.
    if (connect.empty() || connect[0] != 0x10 || connect.size() < body + 11) return {0, 0};
    const int level = connect[body + 6];
    if (level != 5) return {level, 0};
    const std::size_t end = std::min(connect.size(), body + 11 + connect[body + 10]);
    // The sizes of the properties a CONNECT may hold before it, by identifier.
    const std::map<unsigned char, std::size_t> kSizes = {{0x11, 4}, {0x21, 2}, {0x22, 2},
                                                         {0x17, 1}, {0x19, 1}, {0x27, 4}};
    for (std::size_t property = body + 11; property < end;) {
        const auto size = kSizes.find(connect[property]);
        if (size == kSizes.end() || property + size->second >= end) break;
        if (connect[property] == 0x27) {
            std::uint32_t limit = 0;
            for (std::size_t k = 1; k <= 4; ++k) limit = limit << 8 | connect[property + k];
            return {level, limit};
        }
        property += 1 + size->second;
    }
    return {level, 0};
}

// drvhost connects with MQTT 5 to ask for packets of at most 128 KiB; a
// broker of 3.1.1 refuses that protocol as 3.1.1 says, and is asked again in
// its own at once, without a fault said.
TEST(Publish, ABrokerOfMqtt311IsAskedAgainInItsProtocol) {
    TempDir dir;
    test_support::TcpPeer broker;
    ASSERT_NE(broker.Port(), 0);
    e2e::WriteText(dir / "settings.json", R"({"mqtt": {"prefix": "site"}})");
    ChildProcess host(HostArgs(dir, broker.Url("mqtt"), {"--cycles", "20"}), dir / "host.out",
                      dir / "host.err");
    ASSERT_TRUE(broker.Accept());
    EXPECT_EQ(LevelAndLimit(TakePacket(broker)), std::make_pair(5, 128u * 1024));
    broker.Send({0x20, 0x02, 0x00, 0x01});  // unacceptable protocol version
    broker.Drop();
    ASSERT_TRUE(broker.Accept());
    EXPECT_EQ(LevelAndLimit(TakePacket(broker)).first, 4);
    broker.Send({0x20, 0x02, 0x00, 0x00});
    const HostRun run = e2e::CollectRun(dir, host.Wait(seconds(30)));
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> said = e2e::Lines(run.err);
    EXPECT_EQ(std::count(said.begin(), said.end(),
                         "drvhost: broker " + broker.Url("mqtt") +
                             " speaks MQTT 3.1.1, not 5: it cannot be asked to keep messages "
                             "over 128 KiB back, so drvhost drops them as they arrive"),
              1)
        << run.err;
    EXPECT_EQ(run.err.find("cannot reach broker"), std::string::npos) << run.err;
    EXPECT_EQ(broker.Accepted(), 2);
}

TEST(Publish, PublishingNeedsTheHistory) {
    TempDir dir;
    // No broker is needed on this address: the combination of options is refused with status 2.
    const HostRun run = e2e::RunHost(dir, {"--simulate", "--mqtt", "mqtt://127.0.0.1:1"});
    EXPECT_EQ(run.status, 2);
    // The whole error output is compared, so nothing else may be printed beside this line.
    EXPECT_EQ(run.err, "drvhost: publishing to a broker needs --history FILE for its outbox\n");
}

}  // namespace
}  // namespace mqtt_test
