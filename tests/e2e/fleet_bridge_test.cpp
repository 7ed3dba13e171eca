// A site Mosquitto bridged to a central one, with drvhost publishing to the
// site broker: the central broker is down for half a minute and started
// again, and its persistent subscriber still gets every points message the
// site broker accepted.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/fleet_support.h"
#include "tests/support/mqtt_broker.h"

namespace e2e {
namespace {

using std::chrono::seconds;

// The topic prefix that drvhost's site id site-a gives by default.
constexpr const char* kPrefix = "drvhost/site-a";

// A points message's key: its topic and its cycle's number.
std::string PointsKey(const mqtt_test::Message& message) {
    const Json::Value payload = mqtt_test::ParseJson(message.payload);
    if (!payload.isObject() || !payload["seq"].isUInt64())
        throw std::runtime_error("points without a seq on " + message.topic + ": " +
                                 message.payload.substr(0, 160));
    return message.topic + " seq " + std::to_string(payload["seq"].asUInt64());
}

bool IsPoints(const std::string& topic) {
    const std::string end = "/points";
    return topic.size() > end.size() &&
           topic.compare(topic.size() - end.size(), end.size(), end) == 0;
}

// How many times each points message arrived.
std::map<std::string, int> PointsMessages(mqtt_test::Subscriber& subscriber) {
    std::map<std::string, int> counts;
    for (const mqtt_test::Message& message : subscriber.Received()) {
        if (IsPoints(message.topic)) ++counts[PointsKey(message)];
    }
    return counts;
}

std::size_t Total(const std::map<std::string, int>& counts) {
    std::size_t total = 0;
    for (const auto& entry : counts) total += static_cast<std::size_t>(entry.second);
    return total;
}

// What the site broker gave its subscriber and the central one did not give
// as often (QoS 1 may repeat, never drop).
std::vector<std::string> Missing(const std::map<std::string, int>& site,
                                 const std::map<std::string, int>& central) {
    std::vector<std::string> missing;
    for (const auto& [key, count] : site) {
        const auto found = central.find(key);
        if (found == central.end() || found->second < count) missing.push_back(key);
    }
    return missing;
}

// A password of 128 random bits, in hex, made for one test.
std::string FreshPassword() {
    std::random_device random;
    std::string password;
    char hex[9];
    for (int k = 0; k < 4; ++k) {
        std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(random()));
        password += hex;
    }
    return password;
}

// Adds a user to a Mosquitto password file, making the file if need be.
void AddPassword(const std::string& file, const std::string& user, const std::string& password) {
    std::vector<std::string> command{"/usr/bin/mosquitto_passwd", "-b", file, user, password};
    if (access(file.c_str(), F_OK) != 0) command.insert(command.begin() + 1, "-c");
    ChildProcess tool(command, file + ".out", file + ".err");
    if (tool.Wait(seconds(20)) != 0)
        throw std::runtime_error("mosquitto_passwd failed: " + ReadText(file + ".err"));
}

TEST(FleetBridge, CentralBrokerDownForHalfAMinuteLosesNoCycle) {
    const std::string why = MissingProgram("/usr/sbin/mosquitto", "mosquitto");
    if (!why.empty()) GTEST_SKIP() << why;
    TempDir centralDir;
    TempDir siteDir;
    TempDir hostDir;
    // The central broker takes logins only: the site's bridge and a reader.
    const std::string bridgePassword = FreshPassword();
    const std::string readerPassword = FreshPassword();
    AddPassword(centralDir / "passwd", "site-a", bridgePassword);
    AddPassword(centralDir / "passwd", "reader", readerPassword);
    WriteText(centralDir / "acl",
              ReadText(std::string(QK_FLEET_DIR) + "/fleet_central_broker.acl"));
    mqtt_test::Broker central(centralDir, FilledTemplate("fleet_central_broker.conf",
                                                         {{"PASSWORDS", centralDir / "passwd"},
                                                          {"ACL", centralDir / "acl"}}));
    mqtt_test::Broker site(
        siteDir, "allow_anonymous true\n" +
                     FilledTemplate("fleet_site_bridge.conf",
                                    {{"CENTRAL", "127.0.0.1:" + std::to_string(central.Port())},
                                     {"SITE", "site-a"},
                                     {"PASSWORD", bridgePassword},
                                     {"RESTART", "1 2"}}));
    const std::string filter = std::string(kPrefix) + "/#";
    mqtt_test::Subscriber atCentral(central.Port(), filter, "reader", readerPassword);
    mqtt_test::Subscriber atSite(site.Port(), filter);
    // The bridge's own word on its link, retained at the central broker.
    mqtt_test::Subscriber bridgeState(central.Port(), "$SYS/broker/connection/bridge-site-a/state",
                                      "reader", readerPassword);

    // No deadband: every cycle's changes go out, a points message a cycle.
    // The site id gives the prefix, drvhost/site-a.
    WriteText(hostDir / "settings.json", R"({"mqtt": {"deadbandPercent": 0}})");
    ChildProcess host(
        HostCommand(hostDir, {"--simulate", "--site-id", "site-a", "--data-id", "7", "--interval",
                              "0.2", "--history", hostDir / "h.db", "--settings",
                              hostDir / "settings.json", "--mqtt", site.Url()}),
        hostDir / "host.out", hostDir / "host.err");
    // The bridge carries cycles before the outage.
    ASSERT_TRUE(WaitUntil([&] { return Total(PointsMessages(atCentral)) >= 5; }, seconds(20)))
        << ReadText(hostDir / "host.err") << ReadText(siteDir / "broker.log");

    const std::size_t statesBefore = bridgeState.Received().size();
    ASSERT_GT(statesBefore, 0u);
    central.Stop();
    const std::size_t siteBefore = Total(PointsMessages(atSite));
    const std::size_t centralBefore = Total(PointsMessages(atCentral));
    // The WAN outage itself: half a minute with the central broker gone,
    // nothing to wait for but the time.
    std::this_thread::sleep_for(seconds(30));
    const std::size_t siteDuring = Total(PointsMessages(atSite)) - siteBefore;
    EXPECT_EQ(Total(PointsMessages(atCentral)), centralBefore);
    // A cycle every 0.2 s: some 150 while it was down.
    EXPECT_GE(siteDuring, 100u);
    central.Start();
    const auto restarted = std::chrono::steady_clock::now();

    // A few cycles after the return, then drvhost stops: the site broker
    // has accepted all it will.
    ASSERT_TRUE(WaitUntil(
        [&] { return Total(PointsMessages(atSite)) >= siteBefore + siteDuring + 5; }, seconds(20)));
    host.Signal(SIGTERM);
    ASSERT_EQ(host.Wait(seconds(20)), 0) << ReadText(hostDir / "host.err");
    // The bridge says 1 again (0 is its will, for a link lost while the
    // central broker stays up).
    EXPECT_TRUE(WaitUntil(
        [&] {
            const auto states = bridgeState.Received();
            return states.size() > statesBefore && states.back().payload == "1";
        },
        seconds(30)));
    const std::map<std::string, int> atSiteAll = PointsMessages(atSite);
    std::vector<std::string> missing;
    WaitUntil(
        [&] {
            missing = Missing(atSiteAll, PointsMessages(atCentral));
            return missing.empty();
        },
        seconds(30));
    EXPECT_TRUE(missing.empty()) << missing.size() << " of " << Total(atSiteAll)
                                 << " points messages missing at the central broker, first "
                                 << missing.front().substr(0, 160) << "\n"
                                 << ReadText(siteDir / "broker.log")
                                 << ReadText(centralDir / "broker.log");
    // Figures for the record, not judged: the backlog's size and how soon
    // the central broker had it all after its start.
    RecordProperty("pointsDuringOutage", static_cast<int>(siteDuring));
    RecordProperty("caughtUpMs",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - restarted)
                                        .count()));
}

}  // namespace
}  // namespace e2e
