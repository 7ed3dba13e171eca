// A site publishing to a Mosquitto broker started by each test: one client
// for the whole site, every device on its own topics, and a device's state
// that turns offline when its line marks it offline.
#include <cstdlib>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "tests/support/mqtt_broker.h"

namespace mqtt_test {
namespace {

using e2e::ChildProcess;
using e2e::HostRun;
using e2e::TempDir;
using std::chrono::seconds;

struct SiteDevice {
    int slave;
    int dataId;
};

// One line on `port` with its devices, every 0.05 s; `extra` holds more
// keys of the line.
std::string SiteText(const std::string& port, const std::vector<SiteDevice>& devices,
                     const std::string& extra, const std::string& mqtt) {
    std::string text = "lines:\n  - port: " + port + "\n" + extra + "    devices:\n";
    for (const SiteDevice& device : devices) {
        text += "      - {plugin: " + std::string(QK_PLUGIN_PATH) +
                ", slave: " + std::to_string(device.slave) +
                ", dataId: " + std::to_string(device.dataId) + ", interval: 0.05}\n";
    }
    return text + "mqtt:\n" + mqtt;
}

HostRun RunSite(const TempDir& dir, const std::string& site, std::vector<std::string> more) {
    e2e::WriteText(dir / "site/site.yaml", site);
    std::filesystem::remove(dir / "events.jsonl");
    std::vector<std::string> argv{
        QK_DRVHOST_PATH, "--site",    dir / "site/site.yaml", "--events", dir / "events.jsonl",
        "--history",     dir / "h.db"};
    argv.insert(argv.end(), more.begin(), more.end());
    ChildProcess host(argv, dir / "host.out", dir / "host.err");
    return e2e::CollectRun(dir, host.Wait(seconds(30)));
}

// Each device's documents of completed cycles, in order, from the events file.
std::map<int, std::vector<Json::Value>> CycleDocuments(const HostRun& run) {
    std::map<int, std::vector<Json::Value>> documents;
    for (const Json::Value& event : run.Documents()) {
        if (event["cycle"].asUInt64() > 0)
            documents[event["dataId"].asInt()].push_back(event["doc"]);
    }
    return documents;
}

std::vector<Json::Value> Parsed(const std::vector<std::string>& payloads) {
    std::vector<Json::Value> values;
    values.reserve(payloads.size());
    for (const std::string& payload : payloads) values.push_back(ParseJson(payload));
    return values;
}

// The retained state of each data id, as a new subscriber gets it.
std::map<std::string, std::string> RetainedStates(int port, const std::string& user = "",
                                                  const std::string& password = "") {
    Subscriber late(port, "site/+/state", user, password);
    std::map<std::string, std::string> states;
    e2e::WaitUntil([&] { return late.Received().size() >= 2; }, seconds(5));
    for (const Message& message : late.Received()) {
        EXPECT_TRUE(message.retain) << message.topic;
        states[message.topic] = message.payload;
    }
    return states;
}

TEST(SitePublish, EachDevicesDocumentsArriveInOrderOnItsOwnTopics) {
    TempDir dir;
    ASSERT_EQ(
        std::system(("mosquitto_passwd -c -b " + dir / "passwd" + " site7 right-0ne").c_str()), 0);
    Broker broker(dir, "allow_anonymous false\npassword_file " + dir / "passwd" + "\n");
    Subscriber subscriber(broker.Port(), "site/#", "site7", "right-0ne");
    // The credentials file is named from the site file's folder.
    e2e::WriteText(dir / "site/secret", "site7\nright-0ne\n");
    const HostRun run =
        RunSite(dir,
                SiteText("simulate", {{1, 31}, {2, 32}}, "",
                         "  url: " + broker.Url() +
                             "\n  prefix: site\n  credentialsFile: secret\n  document: true\n"),
                {"--cycles", "4"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The console shows the broker's state after each device's cycle.
    int brokerLines = 0;
    for (const std::string& line : e2e::Lines(run.err)) {
        brokerLines += line.rfind("  broker " + broker.Url() + ": ", 0) == 0;
    }
    EXPECT_EQ(brokerLines, 8) << run.err;
    const auto expected = CycleDocuments(run);
    ASSERT_EQ(expected.size(), 2u);
    for (const int dataId : {31, 32}) {
        const std::string topic = "site/" + std::to_string(dataId) + "/document";
        ASSERT_EQ(expected.at(dataId).size(), 4u) << dataId;
        EXPECT_TRUE(
            e2e::WaitUntil([&] { return subscriber.Payloads(topic).size() >= 4; }, seconds(10)))
            << topic << "\n"
            << run.err;
        EXPECT_EQ(Parsed(subscriber.Payloads(topic)), expected.at(dataId)) << topic;
        EXPECT_EQ(subscriber.Payloads("site/" + std::to_string(dataId) + "/state"),
                  std::vector<std::string>{"online"});
    }
    // One client for the site: one presence, online then offline at the end.
    EXPECT_TRUE(e2e::WaitUntil([&] { return subscriber.Payloads("site/presence").size() >= 2; },
                               seconds(5)));
    EXPECT_EQ(subscriber.Payloads("site/presence"),
              (std::vector<std::string>{"online", "offline"}));
    EXPECT_EQ(RetainedStates(broker.Port(), "site7", "right-0ne"),
              (std::map<std::string, std::string>{{"site/31/state", "online"},
                                                  {"site/32/state", "online"}}));
}

TEST(SitePublish, SilentDeviceIsOfflineOnlyOnceItsLineMarksIt) {
    TempDir dir;
    Broker broker(dir);
    Subscriber subscriber(broker.Port(), "site/#");
    e2e::Simulator simulator(dir, {"--slaves", "1-2", "--silent", "2"});
    // --mqtt names the broker; the site's map gives the rest.
    const HostRun run = RunSite(dir,
                                SiteText(simulator.Port(), {{1, 31}, {2, 32}},
                                         "    name: bay1\n    timeout: 100\n    retries: 0\n"
                                         "    offlineAfter: 2\n    backoff: 10\n",
                                         "  prefix: site\n  document: true\n"),
                                {"--cycles", "5", "--mqtt", broker.Url()});
    // The silent device completed no cycle.
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("slave 2 (data id 32) offline after 2 cycles without an answer"),
              std::string::npos)
        << run.err;
    ASSERT_EQ(CycleDocuments(run).at(31).size(), 5u);
    ASSERT_TRUE(e2e::WaitUntil(
        [&] {
            return subscriber.Payloads("site/31/document").size() >= 5 &&
                   !subscriber.Payloads("site/32/state").empty();
        },
        seconds(10)))
        << run.err;
    EXPECT_EQ(subscriber.Payloads("site/31/state"), std::vector<std::string>{"online"});
    EXPECT_EQ(subscriber.Payloads("site/32/state"), std::vector<std::string>{"offline"});

    // The state went out with the cycle that marked the device offline, not
    // with its first failed one: as many of the other device's documents
    // precede it on the broker as precede the offline event in the events.
    std::size_t loggedBefore = 0;
    for (const Json::Value& event : run.events) {
        if (event["event"] == "offline") {
            EXPECT_EQ(event["dataId"], 32);
            EXPECT_EQ(event["cyclesWithoutAnswer"], 2);
            break;
        }
        if (event["event"] == "document" && event["dataId"] == 31) ++loggedBefore;
    }
    std::size_t publishedBefore = 0;
    for (const Message& message : subscriber.Received()) {
        if (message.topic == "site/32/state") break;
        if (message.topic == "site/31/document") ++publishedBefore;
    }
    EXPECT_GE(loggedBefore, 2u);
    EXPECT_EQ(publishedBefore, loggedBefore);
    EXPECT_EQ(RetainedStates(broker.Port()),
              (std::map<std::string, std::string>{{"site/31/state", "online"},
                                                  {"site/32/state", "offline"}}));
}

TEST(SitePublish, BrokerErrorsNameTheSiteFileAndItsMqttKey) {
    TempDir dir;
    const std::string site = dir / "site/site.yaml";
    const std::string at = "site file " + site + ", line 5: mqtt ";
    const struct {
        const char* mqtt;
        std::string message;
    } kCases[] = {
        {"  url: mqtt://127.0.0.1:1\n  qos: 2\n", at + "qos must be a whole number from 0 to 1"},
        {"  url: mqtt://127.0.0.1:1\n  retry: 1\n", at + "has an unknown key retry"},
        {"  prefix: site\n", at + "url must name the broker (or give --mqtt URL)"},
        {"  url: http://127.0.0.1:1\n",
         at + "url: \"http://127.0.0.1:1\" is not mqtt://HOST[:PORT] or mqtts://HOST[:PORT]"},
        // Beside the site file.
        {"  url: mqtt://127.0.0.1:1\n  credentialsFile: none\n",
         "credentials file " + dir / "site/none" + ": does not exist"},
    };
    for (const auto& test : kCases) {
        const HostRun run = RunSite(dir, SiteText("simulate", {{1, 31}}, "", test.mqtt), {});
        EXPECT_EQ(run.status, 2) << test.mqtt;
        EXPECT_EQ(run.err, "drvhost: " + test.message + "\n") << test.mqtt;
    }
}

}  // namespace
}  // namespace mqtt_test
