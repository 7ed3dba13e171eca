// Three sites on one broker, each left at the broker's defaults and each with
// monitors of data ids 1 and 2: their topics, client ids and Home Assistant
// configs stay apart, so none overwrites another's.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/fleet_support.h"
#include "tests/support/discovery_checker.h"
#include "tests/support/mqtt_broker.h"

namespace e2e {
namespace {

using std::chrono::seconds;

const char* const kSites[] = {"A", "B", "C"};

std::string SiteText(const std::string& site, const std::string& url) {
    std::string text = "site: " + site + "\nmembers: " + std::string(QK_EXAMPLES_DIR) +
                       "/qk52v_dr.members.yaml\nlines:\n  - port: simulate\n    name: bay1\n"
                       "    devices:\n";
    for (const int dataId : {1, 2}) {
        text += "      - {plugin: " + std::string(QK_PLUGIN_PATH) +
                ", slave: " + std::to_string(dataId) + ", dataId: " + std::to_string(dataId) +
                ", name: pdu-" + std::to_string(dataId) + ", interval: 0.05}\n";
    }
    // No prefix and no client id: the defaults the site id makes.
    return text + "mqtt:\n  url: " + url + "\n  discovery: homeassistant\n";
}

std::string ConfigTopic(const std::string& site, int dataId) {
    return "homeassistant/device/drvhost_" + site + "_" + std::to_string(dataId) + "/config";
}

TEST(FleetSites, ThreeSitesAtTheirDefaultsStayApartOnOneBroker) {
    const std::string why = MissingProgram("/usr/sbin/mosquitto", "mosquitto");
    if (!why.empty()) GTEST_SKIP() << why;
    TempDir brokerDir;
    mqtt_test::Broker broker(brokerDir, "allow_anonymous true\n");
    mqtt_test::Subscriber all(broker.Port(), "#");
    std::vector<std::unique_ptr<TempDir>> dirs;
    std::vector<std::unique_ptr<ChildProcess>> hosts;
    // All three at once, as sites are: a shared client id would make them
    // take each other's connection over and over.
    for (const char* site : kSites) {
        dirs.push_back(std::make_unique<TempDir>());
        const TempDir& dir = *dirs.back();
        WriteText(dir / "site.yaml", SiteText(site, broker.Url()));
        hosts.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{QK_DRVHOST_PATH, "--site", dir / "site.yaml", "--history",
                                     dir / "h.db", "--cycles", "5"},
            dir / "host.out", dir / "host.err"));
    }
    for (std::size_t k = 0; k < hosts.size(); ++k) {
        EXPECT_EQ(hosts[k]->Wait(seconds(30)), 0) << ReadText(*dirs[k] / "host.err");
    }
    // Each run's presence says offline last, after everything it published.
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const char* site : kSites) {
                const auto presence = all.Payloads("drvhost/" + std::string(site) + "/presence");
                if (presence.empty() || presence.back() != "offline") return false;
            }
            return true;
        },
        seconds(10)));

    discovery_test::Published newest;
    std::map<std::string, int> configsOn;  // config topic: non-empty payloads seen
    for (const mqtt_test::Message& message : all.Received()) {
        newest[message.topic] = message.payload;
        if (message.topic.rfind("homeassistant/", 0) == 0 && !message.payload.empty()) {
            ++configsOn[message.topic];
        }
    }
    std::map<std::string, int> expected;
    for (const char* site : kSites) {
        for (const int dataId : {1, 2}) expected[ConfigTopic(site, dataId)] = 1;
    }
    // Six configs, each published once and by one site only.
    EXPECT_EQ(configsOn, expected);

    std::vector<std::string> configs;
    std::set<std::string> uniqueIds;
    std::size_t components = 0;
    for (const char* site : kSites) {
        for (const int dataId : {1, 2}) {
            const std::string topic = ConfigTopic(site, dataId);
            ASSERT_EQ(newest.count(topic), 1u) << topic;
            configs.push_back(newest[topic]);
            const Json::Value config = mqtt_test::ParseJson(newest[topic]);
            const std::string objectId =
                "drvhost_" + std::string(site) + "_" + std::to_string(dataId);
            EXPECT_EQ(config["dev"]["ids"][0].asString(), objectId);
            EXPECT_EQ(config["dev"]["name"].asString(), "pdu-" + std::to_string(dataId));
            // Every entity reads its own site's topics.
            const std::string own = "drvhost/" + std::string(site) + "/" + std::to_string(dataId);
            for (const std::string& key : config["cmps"].getMemberNames()) {
                const Json::Value& component = config["cmps"][key];
                EXPECT_EQ(component["uniq_id"].asString().rfind(objectId + "_", 0), 0u) << key;
                EXPECT_EQ(component["stat_t"].asString().rfind(own + "/", 0), 0u) << key;
                uniqueIds.insert(component["uniq_id"].asString());
                ++components;
            }
        }
    }
    // Six sets of unique ids, none shared between sites or devices.
    EXPECT_GT(components, 6u * 10);
    EXPECT_EQ(uniqueIds.size(), components);
    EXPECT_EQ(discovery_test::CheckDiscoveryConfigs(configs, newest), std::vector<std::string>{});

    // Each site's health on its own topics, saying which site it is.
    for (const char* site : kSites) {
        const std::string prefix = "drvhost/" + std::string(site);
        for (const std::string& topic : {prefix + "/health", prefix + "/line/bay1/health",
                                         prefix + "/1/health", prefix + "/2/health"}) {
            ASSERT_EQ(newest.count(topic), 1u) << topic;
            const Json::Value health = mqtt_test::ParseJson(newest[topic]);
            EXPECT_EQ(health["site"].asString(), site) << topic;
        }
        EXPECT_EQ(mqtt_test::ParseJson(newest[prefix + "/2/health"])["name"].asString(), "pdu-2");
        // And so do its points and its last picture.
        for (const char* leaf : {"/1/points", "/1/last"}) {
            ASSERT_EQ(newest.count(prefix + leaf), 1u) << prefix + leaf;
            const Json::Value points = mqtt_test::ParseJson(newest[prefix + leaf]);
            EXPECT_EQ(points["site"].asString(), site) << leaf;
            EXPECT_EQ(points["name"].asString(), "pdu-1") << leaf;
        }
        EXPECT_EQ(mqtt_test::ParseJson(newest[prefix + "/health"])["devices"].asInt(), 2);
    }
    // Nothing went under the old shared prefix.
    for (const auto& [topic, payload] : newest) {
        EXPECT_TRUE(topic.rfind("drvhost/A/", 0) == 0 || topic.rfind("drvhost/B/", 0) == 0 ||
                    topic.rfind("drvhost/C/", 0) == 0 || topic.rfind("homeassistant/", 0) == 0)
            << topic;
    }
}

}  // namespace
}  // namespace e2e
