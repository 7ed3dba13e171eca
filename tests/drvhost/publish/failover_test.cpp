// drvhost given two brokers, each a real Mosquitto started by the test: the
// first one away at start, and the first one stopped during the run. Every
// cycle's document reaches a broker, and what was not acknowledged goes to
// the second one.
#include <sqlite3.h>

#include <csignal>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "tests/drvhost/publish/publish_host.h"
#include "tests/support/mqtt_broker.h"

namespace mqtt_test {
namespace failover {
namespace {

using e2e::ChildProcess;
using e2e::HostRun;
using e2e::TempDir;
using std::chrono::seconds;

constexpr const char* kDocuments = "site/7/document";

// The documents of `expected` that none of `received` holds, counted: two
// cycles may give equal documents, and QoS 1 may deliver one twice.
std::size_t Missing(const std::vector<Json::Value>& expected,
                    const std::vector<std::vector<std::string>>& received) {
    std::map<std::string, long> count;
    for (const Json::Value& document : expected) ++count[document.toStyledString()];
    for (const auto& payloads : received) {
        for (const std::string& payload : payloads) --count[ParseJson(payload).toStyledString()];
    }
    std::size_t missing = 0;
    for (const auto& [document, left] : count) missing += left > 0 ? left : 0;
    return missing;
}

std::int64_t OutboxRows(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    std::int64_t count = -1;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM outbox", -1, &statement, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        count = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return count;
}

std::size_t Said(const std::string& text, const std::string& line) {
    std::size_t count = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
        ++count;
    }
    return count;
}

TEST(Failover, FirstBrokerAwayAtStartTheSecondTakesEveryCycle) {
    TempDir dir;
    Broker second(dir);
    Subscriber subscriber(second.Port(), "site/#");
    const std::string away = "mqtt://127.0.0.1:" + std::to_string(FreePort());
    e2e::WriteText(dir / "settings.json", R"({"mqtt": {"prefix": "site", "document": true}})");
    ChildProcess host(HostArgs(dir, {away, second.Url()}, {"--cycles", "6"}), dir / "host.out",
                      dir / "host.err");
    const HostRun run = e2e::CollectRun(dir, host.Wait(seconds(30)));
    ASSERT_EQ(run.status, 0) << run.err;
    const auto expected = CycleDocuments(run.events);
    ASSERT_EQ(expected.size(), 6u);
    ASSERT_TRUE(
        e2e::WaitUntil([&] { return subscriber.Payloads(kDocuments).size() >= 6; }, seconds(10)));
    const auto documents = subscriber.Payloads(kDocuments);
    ASSERT_EQ(documents.size(), 6u);
    for (std::size_t i = 0; i < documents.size(); ++i) {
        EXPECT_EQ(ParseJson(documents[i]), expected[i]) << i;
    }
    EXPECT_TRUE(e2e::WaitUntil([&] { return subscriber.Payloads("site/presence").size() >= 2; },
                               seconds(5)));
    EXPECT_EQ(subscriber.Payloads("site/presence"),
              (std::vector<std::string>{"online", "offline"}));
    // The first broker's fault once, then which broker took over, once.
    EXPECT_EQ(Said(run.err, "cannot reach broker " + away + ": "), 1u) << run.err;
    EXPECT_EQ(Said(run.err, "connected to broker " + second.Url() + "\n"), 1u) << run.err;
}

TEST(Failover, FirstBrokerStoppedTheSecondGetsWhatWasNotAcknowledged) {
    TempDir dir;
    TempDir firstDir;  // each broker its own configuration and sessions
    Broker first(firstDir);
    Broker second(dir);
    Subscriber onFirst(first.Port(), kDocuments);
    Subscriber onSecond(second.Port(), "site/#");
    e2e::WriteText(dir / "settings.json", R"({"mqtt": {"prefix": "site", "document": true}})");
    ChildProcess host(HostArgs(dir, {first.Url(), second.Url()}, {}), dir / "host.out",
                      dir / "host.err");
    ASSERT_TRUE(
        e2e::WaitUntil([&] { return onFirst.Payloads(kDocuments).size() >= 3; }, seconds(10)));
    first.Stop();
    ASSERT_TRUE(
        e2e::WaitUntil([&] { return onSecond.Payloads(kDocuments).size() >= 10; }, seconds(20)));
    host.Signal(SIGTERM);
    const HostRun run = e2e::CollectRun(dir, host.Wait(seconds(10)));
    EXPECT_EQ(run.status, 0) << run.err;
    const auto expected = CycleDocuments(run.events);
    // Back, the first broker hands its subscriber what it acknowledged
    // and had not passed on when it stopped.
    first.Start();
    const auto missing = [&] {
        return Missing(expected, {onFirst.Payloads(kDocuments), onSecond.Payloads(kDocuments)});
    };
    EXPECT_TRUE(e2e::WaitUntil([&] { return missing() == 0; }, seconds(10)))
        << missing() << " of " << expected.size() << " documents missing";
    // The outbox was drained at the second broker.
    EXPECT_EQ(OutboxRows(dir / "h.db"), 0);
    EXPECT_NE(run.err.find("lost broker " + first.Url() + ": "), std::string::npos) << run.err;
    EXPECT_EQ(Said(run.err, "connected to broker " + second.Url() + "\n"), 1u) << run.err;
    EXPECT_TRUE(
        e2e::WaitUntil([&] { return onSecond.Payloads("site/presence").size() >= 2; }, seconds(5)));
    EXPECT_EQ(onSecond.Payloads("site/presence"), (std::vector<std::string>{"online", "offline"}));
}

// A site file's list of brokers; the discovery config, retained on the
// first broker, goes out again to the second when drvhost moves there.
TEST(Failover, SiteListMovesTheDiscoveryConfigToTheSecondBroker) {
    TempDir dir;
    TempDir firstDir;
    Broker first(firstDir);
    Broker second(dir);
    Subscriber onFirst(first.Port(), "#");
    Subscriber onSecond(second.Port(), "#");
    e2e::WriteText(dir / "site/site.yaml",
                   "members: " + std::string(QK_EXAMPLES_DIR) +
                       "/qk52v_dr.members.yaml\nsite: hall\nlines:\n  - port: simulate\n"
                       "    name: bay1\n    devices:\n      - {plugin: " +
                       QK_PLUGIN_PATH +
                       ", slave: 1, dataId: 7, interval: 0.05}\n"
                       "mqtt:\n  url:\n    - " +
                       first.Url() + "\n    - " + second.Url() +
                       "\n  prefix: site\n  discovery: homeassistant\n  discoveryPrefix: ha\n"
                       "  document: true\n");
    ChildProcess host(
        {QK_DRVHOST_PATH, "--site", dir / "site/site.yaml", "--history", dir / "h.db"},
        dir / "host.out", dir / "host.err");
    const std::string config = "ha/device/drvhost_hall_7/config";
    // The config, acknowledged by the first broker, and cycles after it.
    ASSERT_TRUE(e2e::WaitUntil(
        [&] {
            return !onFirst.Payloads(config).empty() && onFirst.Payloads(kDocuments).size() >= 5;
        },
        seconds(15)))
        << e2e::ReadText(dir / "host.err");
    first.Stop();
    EXPECT_TRUE(e2e::WaitUntil([&] { return !onSecond.Payloads(config).empty(); }, seconds(10)))
        << e2e::ReadText(dir / "host.err");
    EXPECT_EQ(onSecond.Payloads(config).front(), onFirst.Payloads(config).front());
    // The last picture too, which a subscriber there starts from, without
    // waiting for its next refresh.
    EXPECT_TRUE(
        e2e::WaitUntil([&] { return !onSecond.Payloads("site/7/last").empty(); }, seconds(5)));
    EXPECT_TRUE(
        e2e::WaitUntil([&] { return !onSecond.Payloads(kDocuments).empty(); }, seconds(10)));
    // The device's retained state too, though it never changed: a controller
    // on the second broker needs it to show the device available.
    EXPECT_TRUE(
        e2e::WaitUntil([&] { return !onSecond.Payloads("site/7/state").empty(); }, seconds(10)));
    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(seconds(10)), 0) << e2e::ReadText(dir / "host.err");
    Subscriber late(second.Port(), "site/7/state");
    EXPECT_TRUE(e2e::WaitUntil([&] { return !late.Received().empty(); }, seconds(5)));
    for (const Message& message : late.Received()) {
        EXPECT_TRUE(message.retain);
        EXPECT_EQ(message.payload, "online");
    }
}

// A bad entry of a list is refused before anything is written, named by
// its place, from --mqtt and from the site file alike.
TEST(Failover, BadEntryOfAListIsRefusedNamingIt) {
    const struct {
        std::vector<std::string> urls;
        const char* siteUrl;
        const char* message;
    } kCases[] = {
        {{"mqtt://127.0.0.1:1", "http://b"},
         "",
         "drvhost: --mqtt entry 2: \"http://b\" is not mqtt://HOST[:PORT] or "
         "mqtts://HOST[:PORT]\n"},
        {{},
         "\n    - mqtt://127.0.0.1:1\n    - mqtt://127.0.0.1:1/",
         "drvhost: site file @/site.yaml, line 9: mqtt url entry 2: \"mqtt://127.0.0.1:1/\" "
         "names the broker of entry 1 again\n"},
    };
    for (const auto& c : kCases) {
        TempDir dir;
        std::vector<std::string> options{"--history", dir / "h.db"};
        for (const std::string& url : c.urls) {
            options.push_back("--mqtt");
            options.push_back(url);
        }
        const std::string site =
            "lines:\n" + e2e::SiteLineText("simulate", {{1, 7}}) +
            (*c.siteUrl == '\0' ? std::string() : "mqtt:\n  url:" + std::string(c.siteUrl) + "\n");
        const HostRun run = e2e::RunSite(dir, site, options);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(run.err, e2e::InDir(c.message, dir));
        EXPECT_FALSE(std::filesystem::exists(dir / "h.db"));
    }
}

}  // namespace
}  // namespace failover
}  // namespace mqtt_test
