// Health on a Mosquitto broker started by each test: a slave that falls
// silent and answers again, followed by its device's health message, the
// line's and the run's; and health staged through a broker outage, sent in
// order once the broker is back, the latest state retained.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include <gtest/gtest.h>
#include <json/writer.h>

#include "tests/support/mqtt_broker.h"

namespace mqtt_test {
namespace {

using e2e::ChildProcess;
using e2e::TempDir;
using std::chrono::seconds;

constexpr int kOfflineAfter = 2;

// One line named bay1 on `port` with slave N as data id 30 + N, polled every
// 0.2 s; a device offline after two silent cycles is tried again soon.
std::string HealthSite(const std::string& port, const std::vector<int>& slaves,
                       const std::string& brokerUrl) {
    std::string text = "lines:\n  - port: " + port +
                       "\n    name: bay1\n    timeout: 100\n    retries: 0\n"
                       "    offlineAfter: " +
                       std::to_string(kOfflineAfter) +
                       "\n    backoff: 0.2\n    backoffLimit: 0.4\n    devices:\n";
    for (const int slave : slaves) {
        text += "      - {plugin: " + std::string(QK_PLUGIN_PATH) +
                ", slave: " + std::to_string(slave) + ", dataId: " + std::to_string(30 + slave) +
                ", interval: 0.2}\n";
    }
    return text + "mqtt:\n  url: " + brokerUrl + "\n  prefix: site\n  healthInterval: 1\n";
}

// The simulator's slave `slave` falls silent or answers again.
void SetSilent(e2e::Simulator& simulator, const std::string& file, bool silent) {
    e2e::WriteText(file, silent ? R"({"silent": true})" : R"({"silent": false})");
    simulator.Process().Signal(SIGHUP);
}

// The payloads parsed, each distinct one once: a message sent again (after
// the interval, or once more after a reconnect) says nothing new.
std::vector<Json::Value> Distinct(const std::vector<std::string>& payloads) {
    std::set<std::string> seen;
    std::vector<Json::Value> values;
    for (const std::string& payload : payloads) {
        if (seen.insert(payload).second) values.push_back(ParseJson(payload));
    }
    return values;
}

// The consecutive failures the messages went through, each run of one value
// once: 0, 1, 2, ... while the slave is silent, 0 again once it answers.
std::vector<unsigned> FailureSteps(const std::vector<Json::Value>& health) {
    std::vector<unsigned> steps;
    for (const Json::Value& message : health) {
        const unsigned failures = message["consecutiveFailures"].asUInt();
        if (steps.empty() || steps.back() != failures) steps.push_back(failures);
    }
    return steps;
}

// Every step one more failure, or back to none.
bool RisesByOneOrResets(const std::vector<unsigned>& steps) {
    for (std::size_t k = 1; k < steps.size(); ++k) {
        if (steps[k] != 0 && steps[k] != steps[k - 1] + 1) return false;
    }
    return true;
}

bool Any(const std::vector<Json::Value>& health,
         const std::function<bool(const Json::Value&)>& is) {
    return std::any_of(health.begin(), health.end(), is);
}

// What a new subscriber to site/# gets at once: the retained messages,
// waited for until each of `topics` is among them (the broker holds more,
// in an order of its own, so a count of them proves nothing).
std::map<std::string, std::string> Retained(int port, const std::vector<std::string>& topics) {
    Subscriber late(port, "site/#");
    std::map<std::string, std::string> retained;
    const auto take = [&] {
        for (const Message& message : late.Received()) {
            if (message.retain) retained[message.topic] = message.payload;
        }
        return std::all_of(topics.begin(), topics.end(),
                           [&](const std::string& topic) { return retained.count(topic) != 0; });
    };
    e2e::WaitUntil(take, seconds(5));
    return retained;
}

// The last payload on `topic` that `subscriber` was sent, once it is
// `retained` or after a few seconds: what the host published just before it
// ended may still be on its way to the subscriber.
std::string LatestSeen(Subscriber& subscriber, const std::string& topic,
                       const std::string& retained) {
    e2e::WaitUntil(
        [&] {
            const auto payloads = subscriber.Payloads(topic);
            return !payloads.empty() && payloads.back() == retained;
        },
        seconds(5));
    const auto payloads = subscriber.Payloads(topic);
    return payloads.empty() ? std::string() : payloads.back();
}

TEST(HealthPublish, FollowsASilentSlaveAndItsReturn) {
    TempDir dir;
    Broker broker(dir);
    auto subscriber = std::make_unique<Subscriber>(broker.Port(), "site/#");
    const std::string two = dir / "two.json";
    e2e::WriteText(two, "{}");
    e2e::Simulator simulator(dir, {"--slaves", "1-2", "--registers", "2=" + two});
    ChildProcess host(e2e::SiteCommand(dir, HealthSite(simulator.Port(), {1, 2}, broker.Url()),
                                       {"--history", dir / "h.db"}),
                      dir / "host.out", dir / "host.err");
    const auto health = [&] { return Distinct(subscriber->Payloads("site/32/health")); };
    const auto online = [](const Json::Value& m) {
        return m["online"].asBool() && m["consecutiveFailures"] == 0;
    };
    ASSERT_TRUE(e2e::WaitUntil([&] { return Any(health(), online); }, seconds(10)))
        << e2e::ReadText(dir / "host.err");

    SetSilent(simulator, two, true);
    const auto failing = [](const Json::Value& m) {
        return !m["online"].asBool() && m["consecutiveFailures"].asUInt() >= kOfflineAfter + 2;
    };
    ASSERT_TRUE(e2e::WaitUntil([&] { return Any(health(), failing); }, seconds(15)))
        << e2e::ReadText(dir / "host.err");
    SetSilent(simulator, two, false);
    ASSERT_TRUE(e2e::WaitUntil(
        [&] {
            const auto now = health();
            return !now.empty() && online(now.back()) && Any(now, failing);
        },
        seconds(15)))
        << e2e::ReadText(dir / "host.err");
    host.Signal(SIGTERM);
    ASSERT_EQ(host.Wait(seconds(10)), 0) << e2e::ReadText(dir / "host.err");

    const std::vector<Json::Value> messages = health();
    const std::vector<unsigned> steps = FailureSteps(messages);
    EXPECT_TRUE(RisesByOneOrResets(steps)) << ::testing::PrintToString(steps);
    EXPECT_EQ(steps.back(), 0u);
    EXPECT_GE(*std::max_element(steps.begin(), steps.end()), unsigned{kOfflineAfter + 2});
    for (const Json::Value& message : messages) {
        EXPECT_EQ(message["dataId"], 32);
        EXPECT_EQ(message["slave"], 2);
        EXPECT_EQ(message["line"], "bay1");
        // Offline from the cycle that marks it so until one completes.
        if (message["cyclesCompleted"].asUInt() > 0) {
            EXPECT_EQ(message["online"].asBool(),
                      message["consecutiveFailures"].asUInt() < kOfflineAfter)
                << message;
        }
        EXPECT_EQ(message["lastError"].asString().empty(), message["cyclesFailed"] == 0) << message;
    }
    // The other slave answered all along.
    for (const Json::Value& message : Distinct(subscriber->Payloads("site/31/health"))) {
        EXPECT_EQ(message["consecutiveFailures"], 0) << message;
    }
    const std::vector<Json::Value> line = Distinct(subscriber->Payloads("site/line/bay1/health"));
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back()["name"], "bay1");
    EXPECT_EQ(line.back()["port"], simulator.Port());
    EXPECT_TRUE(line.back()["portOpen"].asBool());
    EXPECT_GT(line.back()["failedExchanges"].asUInt(), unsigned{kOfflineAfter});
    EXPECT_EQ(line.back()["devices"], ParseJson("[31,32]"));
    const std::vector<Json::Value> run = Distinct(subscriber->Payloads("site/health"));
    ASSERT_FALSE(run.empty());
    EXPECT_EQ(run.back()["devices"], 2);

    // A new subscriber gets the latest of each at once.
    const auto retained = Retained(broker.Port(), {"site/31/health", "site/32/health",
                                                   "site/line/bay1/health", "site/health"});
    ASSERT_EQ(retained.count("site/32/health"), 1u);
    EXPECT_EQ(retained.at("site/32/health"),
              LatestSeen(*subscriber, "site/32/health", retained.at("site/32/health")));
    for (const char* topic : {"site/31/health", "site/line/bay1/health", "site/health"}) {
        EXPECT_EQ(retained.count(topic), 1u) << topic;
    }
}

TEST(HealthPublish, OutageKeepsTheOrderAndTheLatestStateIsRetained) {
    TempDir dir;
    Broker broker(dir);
    auto subscriber = std::make_unique<Subscriber>(broker.Port(), "site/31/health");
    const std::string one = dir / "one.json";
    e2e::WriteText(one, "{}");
    e2e::Simulator simulator(dir, {"--slaves", "1", "--registers", "1=" + one});
    ChildProcess host(e2e::SiteCommand(dir, HealthSite(simulator.Port(), {1}, broker.Url()),
                                       {"--history", dir / "h.db"}),
                      dir / "host.out", dir / "host.err");
    const auto health = [&] { return Distinct(subscriber->Payloads("site/31/health")); };
    ASSERT_TRUE(e2e::WaitUntil(
        [&] { return Any(health(), [](const Json::Value& m) { return m["online"].asBool(); }); },
        seconds(10)))
        << e2e::ReadText(dir / "host.err");

    // The health changes while the broker is away: the slave falls silent
    // and goes offline.
    broker.Stop();
    const std::size_t beforeOutage = health().size();
    SetSilent(simulator, one, true);
    const auto offlineEvents = [&] {
        std::size_t count = 0;
        for (const Json::Value& event : e2e::ReadJsonLines(dir / "events.jsonl", true)) {
            count += event["event"] == "offline";
        }
        return count;
    };
    ASSERT_TRUE(e2e::WaitUntil([&] { return offlineEvents() >= 1; }, seconds(15)));
    broker.Start();
    ASSERT_TRUE(e2e::WaitUntil(
        [&] {
            return Any(health(), [](const Json::Value& m) {
                return !m["online"].asBool() && m["cyclesCompleted"] != 0;
            });
        },
        seconds(40)))
        << e2e::ReadText(dir / "host.err");
    // Then it answers again.
    SetSilent(simulator, one, false);
    ASSERT_TRUE(e2e::WaitUntil(
        [&] {
            const auto now = health();
            return !now.empty() && now.back()["online"].asBool() &&
                   now.back()["consecutiveFailures"] == 0 && now.size() > beforeOutage + 1;
        },
        seconds(15)))
        << e2e::ReadText(dir / "host.err");
    host.Signal(SIGTERM);
    ASSERT_EQ(host.Wait(seconds(10)), 0) << e2e::ReadText(dir / "host.err");

    // Every failure the outage saw arrived, in the order it happened.
    const std::vector<unsigned> steps = FailureSteps(health());
    EXPECT_TRUE(RisesByOneOrResets(steps)) << ::testing::PrintToString(steps);
    EXPECT_GE(*std::max_element(steps.begin(), steps.end()), unsigned{kOfflineAfter});
    EXPECT_EQ(steps.back(), 0u);
    EXPECT_NE(e2e::ReadText(dir / "host.err").find("lost broker"), std::string::npos);

    // The broker holds the latest state, not a message of the outage.
    const auto retained = Retained(broker.Port(), {"site/31/health"});
    ASSERT_EQ(retained.count("site/31/health"), 1u);
    const std::string latest =
        LatestSeen(*subscriber, "site/31/health", retained.at("site/31/health"));
    EXPECT_EQ(retained.at("site/31/health"), latest);
    EXPECT_TRUE(ParseJson(latest)["online"].asBool());
}

// --mqtt names a broker for a site whose file names none: each line must
// still have a name, and a topic MQTT takes. Refused before anything is
// polled or written, so no broker is needed.
TEST(HealthPublish, LinesWithoutATopicAreRefusedAtStart) {
    const std::string device =
        "    devices: [{plugin: " + std::string(QK_PLUGIN_PATH) + ", slave: 1, dataId: ";
    const struct {
        const char* what;
        std::string site;
        std::string message;  // after "site file FILE, line N: "
    } kCases[] = {
        {"two simulated lines without names",
         "lines:\n  - port: simulate\n" + device + "1}]\n  - port: simulate\n" + device + "2}]\n",
         "line 2: key \"name\" is missing: the line publishes its health to the broker under its "
         "name"},
        {"a server's line without a name",
         "lines:\n  - port: simulate\n" + device + "1}]\n  - port: tcp://127.0.0.1:1\n" + device +
             "2}]\n",
         "line 4: key \"name\" is missing: the line publishes its health to the broker under its "
         "name"},
        {"a line's topic too long for the prefix",
         "lines:\n  - port: simulate\n" + device +
             "1}]\nmqtt:\n  prefix: " + std::string(65515, 'p') + "\n",
         "line 2: the line's topic " + std::string(40, 'p') +
             "... would be 65536 bytes, more than the 65535 MQTT allows"},
    };
    for (const auto& c : kCases) {
        TempDir dir;
        const e2e::HostRun run =
            e2e::RunSite(dir, c.site, {"--mqtt", "mqtt://127.0.0.1:1", "--history", dir / "h.db"});
        EXPECT_EQ(run.status, 2) << c.what;
        EXPECT_EQ(run.err, "drvhost: site file " + dir / "site.yaml" + ", " + c.message + "\n")
            << c.what;
        EXPECT_FALSE(std::filesystem::exists(dir / "h.db")) << c.what;
    }
}

}  // namespace
}  // namespace mqtt_test
