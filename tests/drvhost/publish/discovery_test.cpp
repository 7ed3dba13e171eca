// Discovery against a Mosquitto broker each test starts: every config passes
// the discovery checker with the topics drvhost really published, the configs
// come again when the controller says "online" on the status topic, a
// message there larger than drvhost takes never reaches it, and a monitor
// taken out of the site (or moved to another discovery prefix) loses its
// config on the next start.
#include <mosquitto.h>
#include <sqlite3.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/support/discovery_checker.h"
#include "tests/support/mqtt_broker.h"

namespace mqtt_test {
namespace {

using discovery_test::CheckDiscoveryConfigs;
using discovery_test::Published;
using e2e::ChildProcess;
using e2e::TempDir;
using std::chrono::seconds;

// One simulated line with a monitor for each data id (slaves 1, 2, ...),
// of the site "hall" (`siteId`), publishing under "site" with discovery
// under "ha".
std::string DiscoverySiteText(const std::vector<int>& dataIds, const std::string& url,
                              const std::string& discoveryPrefix = "ha",
                              const std::string& siteId = "hall") {
    std::string text = "members: " + std::string(QK_EXAMPLES_DIR) +
                       "/qk52v_dr.members.yaml\nsite: " + siteId +
                       "\nlines:\n  - port: simulate\n    name: bay1\n    devices:\n";
    int slave = 1;
    for (const int dataId : dataIds) {
        text += "      - {plugin: " + std::string(QK_PLUGIN_PATH) +
                ", slave: " + std::to_string(slave++) + ", dataId: " + std::to_string(dataId) +
                ", interval: 0.05}\n";
    }
    return text + "mqtt:\n  url: " + url +
           "\n  prefix: site\n  discovery: homeassistant\n  discoveryPrefix: " + discoveryPrefix +
           "\n";
}

std::unique_ptr<ChildProcess> StartDiscoverySite(const TempDir& dir,
                                                 const std::vector<int>& dataIds,
                                                 const std::string& url,
                                                 std::vector<std::string> more = {},
                                                 const std::string& discoveryPrefix = "ha",
                                                 const std::string& siteId = "hall") {
    e2e::WriteText(dir / "site/site.yaml",
                   DiscoverySiteText(dataIds, url, discoveryPrefix, siteId));
    std::vector<std::string> argv{QK_DRVHOST_PATH, "--site", dir / "site/site.yaml", "--history",
                                  dir / "h.db"};
    argv.insert(argv.end(), more.begin(), more.end());
    return std::make_unique<ChildProcess>(argv, dir / "host.out", dir / "host.err");
}

std::string ConfigTopic(int dataId, const std::string& siteId = "hall") {
    return "ha/device/drvhost_" + siteId + "_" + std::to_string(dataId) + "/config";
}

// The newest payload of each topic the subscriber saw.
Published Newest(Subscriber& subscriber) {
    Published published;
    for (const Message& message : subscriber.Received()) {
        published[message.topic] = message.payload;
    }
    return published;
}

std::vector<std::string> ConfigsOf(const Published& published, const std::vector<int>& dataIds) {
    std::vector<std::string> configs;
    for (const int dataId : dataIds) {
        const auto found = published.find(ConfigTopic(dataId));
        if (found != published.end()) configs.push_back(found->second);
    }
    return configs;
}

// Publishes one message at QoS 1 and waits until the broker has it.
void PublishOnce(int port, const std::string& topic, const std::string& payload,
                 bool retain = false) {
    mosquitto* client = mosquitto_new("discovery-test-publisher", true, nullptr);
    ASSERT_NE(client, nullptr);
    std::atomic<bool> done{false};
    mosquitto_user_data_set(client, &done);
    mosquitto_publish_callback_set(client, [](mosquitto*, void* flag, int) {
        static_cast<std::atomic<bool>*>(flag)->store(true);
    });
    ASSERT_EQ(mosquitto_connect(client, "127.0.0.1", port, 10), MOSQ_ERR_SUCCESS);
    ASSERT_EQ(mosquitto_publish(client, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                payload.data(), 1, retain),
              MOSQ_ERR_SUCCESS);
    EXPECT_TRUE(e2e::WaitUntil(
        [&] { return mosquitto_loop(client, 10, 1) == MOSQ_ERR_SUCCESS && done.load(); },
        seconds(20)));
    mosquitto_disconnect(client);
    mosquitto_destroy(client);
}

// The data ids the history file remembers as announced.
std::vector<int> AnnouncedIds(const std::string& path) {
    sqlite3* db = nullptr;
    std::vector<int> ids;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + path);
    }
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT data_id FROM announced ORDER BY data_id", -1, &select, nullptr);
    while (select != nullptr && sqlite3_step(select) == SQLITE_ROW) {
        ids.push_back(sqlite3_column_int(select, 0));
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    return ids;
}

std::size_t CountOf(Subscriber& subscriber, const std::string& topic, const std::string& payload) {
    std::size_t count = 0;
    for (const std::string& seen : subscriber.Payloads(topic)) count += seen == payload;
    return count;
}

TEST(Discovery, EveryConfigPassesTheCheckerWithTheTopicsReallyPublished) {
    TempDir dir;
    Broker broker(dir);
    const std::vector<int> dataIds = {31, 32};
    Subscriber all(broker.Port(), "#");
    auto host = StartDiscoverySite(dir, dataIds, broker.Url());
    // Every topic a config names comes with the run's first cycles.
    std::vector<std::string> faults = {"no config seen"};
    e2e::WaitUntil(
        [&] {
            const Published published = Newest(all);
            const std::vector<std::string> configs = ConfigsOf(published, dataIds);
            faults = configs.size() == dataIds.size()
                         ? CheckDiscoveryConfigs(configs, published)
                         : std::vector<std::string>{"not every config seen"};
            return faults.empty();
        },
        seconds(15));
    for (const std::string& fault : faults) ADD_FAILURE() << fault;
    host->Signal(SIGTERM);
    EXPECT_EQ(host->Wait(seconds(30)), 0) << e2e::ReadText(dir / "host.err");
}

TEST(Discovery, ConfigsComeAgainWhenTheControllerIsOnline) {
    TempDir dir;
    Broker broker(dir);
    const std::vector<int> dataIds = {31, 32};
    {
        Subscriber all(broker.Port(), "#");
        auto host = StartDiscoverySite(dir, dataIds, broker.Url());
        ASSERT_TRUE(e2e::WaitUntil(
            [&] { return ConfigsOf(Newest(all), dataIds).size() == dataIds.size(); }, seconds(15)))
            << e2e::ReadText(dir / "host.err");
        const Published first = Newest(all);
        for (const int dataId : dataIds) {
            EXPECT_EQ(all.Payloads(ConfigTopic(dataId)).size(), 1u) << dataId;
        }

        // The controller starting says "online": each config comes again, the same.
        PublishOnce(broker.Port(), "ha/status", "online");
        EXPECT_TRUE(e2e::WaitUntil(
            [&] {
                for (const int dataId : dataIds) {
                    if (all.Payloads(ConfigTopic(dataId)).size() < 2) return false;
                }
                return true;
            },
            seconds(10)));
        for (const int dataId : dataIds) {
            const std::vector<std::string> configs = all.Payloads(ConfigTopic(dataId));
            ASSERT_GE(configs.size(), 2u) << dataId;
            EXPECT_EQ(configs[1], first.at(ConfigTopic(dataId))) << dataId;
        }
        host->Signal(SIGTERM);
        EXPECT_EQ(host->Wait(seconds(30)), 0) << e2e::ReadText(dir / "host.err");
    }
    // Retained, so a controller that starts later finds them.
    Subscriber late(broker.Port(), "ha/device/+/config");
    EXPECT_TRUE(e2e::WaitUntil([&] { return late.Received().size() >= 2; }, seconds(5)));
    for (const Message& message : late.Received()) EXPECT_TRUE(message.retain) << message.topic;
}

// The most memory the process `pid` has held, from /proc; 0 when unknown.
std::size_t PeakBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            std::size_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

// A retained message of 64 MiB on the status topic took drvhost's memory up
// by three times its size: it was read, copied and copied again. Asked for
// packets of at most 128 KiB, the broker keeps it back; "online" after it
// still stages the configs again. The growth is measured from the peak before
// the message, so that a build whose own peak is large (a sanitizer's) is
// judged by what the message added.
TEST(Discovery, AStatusMessageOverTheLimitNeverReachesDrvhost) {
    constexpr std::size_t kHuge = 64 << 20;
    TempDir dir;
    Broker broker(dir);
    const std::vector<int> dataIds = {31};
    Subscriber configs(broker.Port(), "ha/device/+/config");
    auto host = StartDiscoverySite(dir, dataIds, broker.Url());
    ASSERT_TRUE(
        e2e::WaitUntil([&] { return configs.Payloads(ConfigTopic(31)).size() == 1; }, seconds(15)))
        << e2e::ReadText(dir / "host.err");
    const std::size_t before = PeakBytes(host->Pid());
    EXPECT_GT(before, 0u);
    PublishOnce(broker.Port(), "ha/status", std::string(kHuge, 'x'), true);
    // Delivered after the huge one, if that was delivered at all.
    PublishOnce(broker.Port(), "ha/status", "online");
    EXPECT_TRUE(
        e2e::WaitUntil([&] { return configs.Payloads(ConfigTopic(31)).size() == 2; }, seconds(10)));
    const std::size_t after = PeakBytes(host->Pid());
    EXPECT_LT(after - before, kHuge / 2)
        << "drvhost's peak grew by " << ((after - before) >> 20) << " MiB";
    host->Signal(SIGTERM);
    EXPECT_EQ(host->Wait(seconds(30)), 0);
    EXPECT_EQ(e2e::ReadText(dir / "host.err").find("sent a message of"), std::string::npos);
}

TEST(Discovery, AMonitorTakenOutOfTheSiteLosesItsConfigOnTheNextStart) {
    TempDir dir;
    Broker broker(dir);
    Subscriber all(broker.Port(), "#");
    const auto run = [&](const std::vector<int>& dataIds, int presences,
                         const std::string& discoveryPrefix = "ha") {
        auto host =
            StartDiscoverySite(dir, dataIds, broker.Url(), {"--cycles", "3"}, discoveryPrefix);
        EXPECT_EQ(host->Wait(seconds(30)), 0) << e2e::ReadText(dir / "host.err");
        // The presence's "offline" goes after everything the run published.
        EXPECT_TRUE(e2e::WaitUntil(
            [&] { return CountOf(all, "site/presence", "offline") >= std::size_t(presences); },
            seconds(10)));
        return e2e::ReadText(dir / "host.err");
    };
    run({31, 32}, 1);
    EXPECT_EQ(AnnouncedIds(dir / "h.db"), (std::vector<int>{31, 32}));
    EXPECT_EQ(CountOf(all, ConfigTopic(32), ""), 0u);

    const std::string said = run({31}, 2);
    EXPECT_NE(said.find("discovery: withdrawing 1 device no longer in the site"), std::string::npos)
        << said;
    EXPECT_EQ(CountOf(all, ConfigTopic(32), ""), 1u);
    EXPECT_EQ(CountOf(all, ConfigTopic(31), ""), 0u);
    EXPECT_EQ(AnnouncedIds(dir / "h.db"), (std::vector<int>{31}));

    // Withdrawn once: the next start has nothing more to withdraw.
    run({31}, 3);
    EXPECT_EQ(CountOf(all, ConfigTopic(32), ""), 1u);

    // The broker keeps the remaining monitor's config only.
    // A marker published after subscribing comes after every retained one.
    const auto retainedConfigs = [&] {
        Subscriber late(broker.Port(), "+/device/+/config");
        const std::string marker = "marker/device/end/config";
        PublishOnce(broker.Port(), marker, "end");
        EXPECT_TRUE(e2e::WaitUntil([&] { return !late.Payloads(marker).empty(); }, seconds(5)));
        std::vector<std::string> topics;
        for (const Message& message : late.Received()) {
            if (message.topic != marker) topics.push_back(message.topic);
        }
        return topics;
    };
    EXPECT_EQ(retainedConfigs(), std::vector<std::string>{ConfigTopic(31)});

    // Under another discovery prefix the old config is emptied and the new
    // one announced.
    const std::string moved = run({31}, 4, "ha2");
    EXPECT_NE(moved.find("discovery: emptying the old config of 1 device now under ha2"),
              std::string::npos)
        << moved;
    EXPECT_EQ(CountOf(all, ConfigTopic(31), ""), 1u);
    EXPECT_EQ(retainedConfigs(), std::vector<std::string>{"ha2/device/drvhost_hall_31/config"});
    EXPECT_EQ(AnnouncedIds(dir / "h.db"), (std::vector<int>{31}));
}

// The ids a site announced before (under another site id, or of the form
// drvhost_DATAID before sites had ids) are emptied at the next start, so
// that the controller keeps no device twice.
TEST(Discovery, ConfigsAnnouncedUnderEarlierIdsAreEmptied) {
    TempDir dir;
    Broker broker(dir);
    Subscriber all(broker.Port(), "#");
    const auto run = [&](const std::string& siteId, int presences) {
        auto host = StartDiscoverySite(dir, {31}, broker.Url(), {"--cycles", "2"}, "ha", siteId);
        EXPECT_EQ(host->Wait(seconds(30)), 0) << e2e::ReadText(dir / "host.err");
        EXPECT_TRUE(e2e::WaitUntil(
            [&] { return CountOf(all, "site/presence", "offline") >= std::size_t(presences); },
            seconds(10)));
    };
    run("north", 1);
    EXPECT_EQ(all.Payloads(ConfigTopic(31, "north")).size(), 1u);
    run("south", 2);
    EXPECT_EQ(CountOf(all, ConfigTopic(31, "north"), ""), 1u);
    EXPECT_EQ(all.Payloads(ConfigTopic(31, "south")).size(), 1u);
    EXPECT_EQ(CountOf(all, ConfigTopic(31, "south"), ""), 0u);

    // A config of the form before site ids, as an older run left it.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "h.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE announced SET topic = 'ha/device/drvhost_31/config'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    run("south", 3);
    EXPECT_EQ(CountOf(all, "ha/device/drvhost_31/config", ""), 1u);
    EXPECT_EQ(AnnouncedIds(dir / "h.db"), (std::vector<int>{31}));
}

// Discovery cannot go without knowing what the members mean: refused before
// the history file is made.
TEST(Discovery, NeedsTheMemberDescription) {
    TempDir dir;
    std::string site = DiscoverySiteText({31}, "mqtt://127.0.0.1:1");
    site = site.substr(site.find('\n') + 1);  // without "members:"
    e2e::WriteText(dir / "site/site.yaml", site);
    ChildProcess host(
        {QK_DRVHOST_PATH, "--site", dir / "site/site.yaml", "--history", dir / "h.db"},
        dir / "host.out", dir / "host.err");
    EXPECT_EQ(host.Wait(seconds(30)), 2);
    const std::string said = e2e::ReadText(dir / "host.err");
    EXPECT_NE(said.find("mqtt discovery needs the member description: none at "), std::string::npos)
        << said;
    EXPECT_FALSE(std::filesystem::exists(dir / "h.db"));
}

}  // namespace
}  // namespace mqtt_test
