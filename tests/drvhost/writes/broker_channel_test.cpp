// The broker's write channel over a real link to a Mosquitto broker the test
// starts on loopback, with a fake of the writes: a request on
// PREFIX/<device>/write gets its result on PREFIX/<device>/write/result; and
// drvhost itself, on a site that allows writes from the broker.
#include <mosquitto.h>
#include <signal.h>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "tests/drvhost/writes/fake_write_port.h"
#include "tests/support/mqtt_broker.h"
#include "tools/drvhost/config/mqtt_settings.h"
#include "tools/drvhost/publish/mqtt_link.h"
#include "tools/drvhost/store/outbox.h"
#include "tools/drvhost/writes/broker_writes.h"

namespace drvhost {
namespace {

// Publishes one message at QoS 1 and waits for the broker's acknowledgement.
bool PublishOnce(int port, const std::string& topic, const std::string& payload, bool retain) {
    // With no id given, the library makes one up, which it allows only for a clean session.
    // Publishers used one after another therefore leave no session behind in the broker.
    mosquitto* client = mosquitto_new(nullptr, true, nullptr);
    std::atomic<bool> acknowledged{false};
    // The callback is a plain C function pointer and cannot capture, so the flag travels as the
    // client's user data. The client is destroyed before the flag goes out of scope.
    mosquitto_user_data_set(client, &acknowledged);
    mosquitto_publish_callback_set(client, [](mosquitto*, void* done, int) {
        static_cast<std::atomic<bool>*>(done)->store(true);
    });
    bool sent = mosquitto_connect(client, "127.0.0.1", port, 10) == MOSQ_ERR_SUCCESS &&
                mosquitto_publish(client, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                  payload.data(), 1, retain) == MOSQ_ERR_SUCCESS;
    sent = sent && e2e::WaitUntil(
                       [&] {
                           // No network thread is started for this client, so its traffic moves
                           // only inside this call. The wait's condition drives the connection as
                           // well as checking the flag.
                           mosquitto_loop(client, 10, 1);
                           return acknowledged.load();
                       },
                       std::chrono::seconds(5));
    mosquitto_disconnect(client);
    mosquitto_destroy(client);
    return sent;
}

TEST(BrokerChannel, ARequestOnItsTopicGetsItsResult) {
    e2e::TempDir dir;
    // Subscriptions in the broker's log: the test knows when the link listens.
    mqtt_test::Broker broker(dir, "allow_anonymous true\nlog_type all\n");
    // A retained request would come again at every connection: never taken.
    ASSERT_TRUE(PublishOnce(broker.Port(), "site/bay1/write",
                            R"({"id":"old","register":1,"values":[1]})", true));
    // Subscribed before a link exists, so no result can be published ahead of the listener.
    mqtt_test::Subscriber results(broker.Port(), "site/+/write/result");

    const std::string history = dir / "h.db";
    Outbox outbox(history, {});
    MqttSettings settings;
    ApplyMqttUrl(broker.Url(), "broker", settings);
    FakeWritePort writes;
    // The channel posts through the link and the link delivers to the channel. The empty pointer
    // breaks the circle: the channel's callback refers to it and reads it when called, so the link
    // must be made before the first result is posted.
    std::unique_ptr<MqttLink> link;
    BrokerWrites channel(
        true, "site", writes.Port(),
        [&](const std::string& topic, const std::string& payload) { link->Post(topic, payload); },
        [] { return std::int64_t{1798848000123}; });
    std::vector<std::string> said;
    link = std::make_unique<MqttLink>(settings, "write-channel-test", "site/presence",
                                      "site/outbox/dropped", history, outbox.Commits(),
                                      [&](const std::string& line) { said.push_back(line); });
    link->Listen({channel.Filter(), [&](const std::string& topic, const std::string& payload) {
                      channel.Take(topic, payload);
                  }});
    // The log line holds the client's id, the QoS and the filter. A request sent without retain
    // before this subscription stands would be lost, and the waits below would run out.
    ASSERT_TRUE(e2e::WaitUntil(
        [&] {
            return e2e::ReadText(dir / "broker.log").find("write-channel-test 1 site/+/write\n") !=
                   std::string::npos;
        },
        std::chrono::seconds(10)))
        << e2e::ReadText(dir / "broker.log");

    ASSERT_TRUE(PublishOnce(broker.Port(), "site/bay1/write",
                            R"({"id":"r1","register":4245,"values":[10]})", false));
    ASSERT_TRUE(e2e::WaitUntil([&] { return writes.Submitted() == 1; }, std::chrono::seconds(5)));
    {
        // The request came in through the link while this thread was waiting, so the fake's list
        // is read under its lock.
        const std::lock_guard<std::mutex> hold(writes.lock);
        EXPECT_EQ(writes.asks[0].id, "r1");
        EXPECT_EQ(writes.asks[0].device, "bay1");
        EXPECT_EQ(writes.asks[0].channel, "broker");
    }
    // The line reaches its outcome on a thread of its own.
    std::thread line([&] { channel.Settled(AnswerOf("r1", "acknowledged", "", 9)); });
    // Joined before the next request is sent, so the result of r1 is posted first and the two
    // results can be checked by position.
    line.join();
    ASSERT_TRUE(PublishOnce(broker.Port(), "site/bay1/write", "not json", false));

    const auto results2 = [&] { return results.Payloads("site/bay1/write/result"); };
    ASSERT_TRUE(e2e::WaitUntil([&] { return results2().size() == 2; }, std::chrono::seconds(5)));
    EXPECT_EQ(results2()[0], R"({"id":"r1","outcome":"acknowledged","reason":"","time":9})");
    // A body that cannot be read reaches the writes as a refused request, to
    // be audited, and its answer is theirs.
    EXPECT_EQ(results2()[1],
              R"({"id":"","outcome":"refused","reason":"the body is not one JSON object",)"
              R"("time":1})");
    {
        const std::lock_guard<std::mutex> hold(writes.lock);
        ASSERT_EQ(writes.asks.size(), 2u);
        EXPECT_EQ(writes.asks[1].refusal, "the body is not one JSON object");
        EXPECT_EQ(writes.asks[1].device, "bay1");
    }
    for (const mqtt_test::Message& message : results.Received()) {
        EXPECT_FALSE(message.retain) << message.topic;
    }
    // Ending the link first means that its callback adds nothing more to `said`, which has no lock
    // in this test, and that the count of requests is final.
    link.reset();
    EXPECT_EQ(writes.Submitted(), 2u);  // the retained request reached nothing
    EXPECT_NE(std::find(said.begin(), said.end(),
                        "broker: a retained message on site/bay1/write is not taken; requests "
                        "are sent without retain"),
              said.end());
}

TEST(BrokerChannel, ResultsWaitInMemoryForTheBrokerUpToTheirBound) {
    e2e::TempDir dir;
    // The subscriber's session outlives the broker's restart and queues
    // all that comes before it is back.
    mqtt_test::Broker broker(dir, "allow_anonymous true\nmax_queued_messages 2000\n");
    mqtt_test::Subscriber results(broker.Port(), "site/+/write/result");
    // With the broker down, everything posted below has to wait in the link. The broker's own
    // queue of 2000 is larger than the link's bound of 1024, so the loss checked at the end is the
    // link's.
    broker.Stop();

    const std::string history = dir / "h.db";
    Outbox outbox(history, {});
    MqttSettings settings;
    ApplyMqttUrl(broker.Url(), "broker", settings);
    // Unlike in the first test, the link is still alive when `said` is read, so its callback and
    // the test share this lock. Both are declared before the link and so outlive it.
    std::mutex saidLock;
    std::vector<std::string> said;
    MqttLink link(settings, "write-results-test", "site/presence", "site/outbox/dropped", history,
                  outbox.Commits(), [&](const std::string& line) {
                      const std::lock_guard<std::mutex> hold(saidLock);
                      said.push_back(line);
                  });
    // The loop runs to kPostedLimit inclusive, one post more than the bound: 1025 payloads from 0
    // to 1024. The number as payload shows later which one is missing and whether the order held.
    for (std::size_t k = 0; k <= kPostedLimit; ++k) {
        link.Post("site/bay1/write/result", std::to_string(k));
    }
    // The link got its URL while the broker was down, so it has to connect by itself once the same
    // address answers again.
    broker.Start();
    const auto got = [&] { return results.Payloads("site/bay1/write/result"); };
    ASSERT_TRUE(
        e2e::WaitUntil([&] { return got().size() >= kPostedLimit; }, std::chrono::seconds(15)))
        << got().size();
    // The oldest went to make room; the rest in their order.
    std::vector<std::string> expected;
    // Starts at 1, since payload 0 was the oldest when the 1025th post came; 1 to 1024 remain.
    for (std::size_t k = 1; k <= kPostedLimit; ++k) expected.push_back(std::to_string(k));
    EXPECT_EQ(got(), expected);
    // The lock is declared after the link and so released before the link is destroyed. Ending the
    // link while holding it could block on a callback that wants it.
    const std::lock_guard<std::mutex> hold(saidLock);
    EXPECT_NE(std::find(said.begin(), said.end(),
                        "broker: 1 write results dropped unsent, more than 1024 waited for the "
                        "broker"),
              said.end());
}

TEST(BrokerChannel, DrvhostWritesWhatTheBrokerAsksOnceAndAnswersEachDelivery) {
    e2e::TempDir dir;
    mqtt_test::Broker broker(dir, "allow_anonymous true\nlog_type all\n");
    mqtt_test::Subscriber results(broker.Port(), "site/+/write/result");
    // The whole program on a simulated port. The one allowed register, 4097, takes 0 to 3, so the
    // request for 3 sits on the upper bound and the one for 9 is outside it.
    e2e::WriteText(dir / "site.yaml",
                   "lines:\n  - port: simulate\n    devices:\n      - {plugin: " +
                       std::string(QK_PLUGIN_PATH) +
                       ", slave: 1, dataId: 31, name: bay1, interval: 0.05}\n"
                       "mqtt:\n  url: " +
                       broker.Url() +
                       "\n  prefix: site\n"
                       "writes:\n  broker: true\n  allow:\n"
                       "    - {device: bay1, register: 4097, min: 0, max: 3}\n");
    e2e::ChildProcess host(
        {QK_DRVHOST_PATH, "--site", dir / "site.yaml", "--history", dir / "h.db"}, dir / "host.out",
        dir / "host.err");
    // The client id is drvhost's own, so the search starts at the QoS. The newline after the
    // filter keeps the test's own subscription to site/+/write/result from matching.
    ASSERT_TRUE(e2e::WaitUntil(
        [&] {
            return e2e::ReadText(dir / "broker.log").find(" 1 site/+/write\n") != std::string::npos;
        },
        std::chrono::seconds(20)))
        << e2e::ReadText(dir / "host.err");

    const auto answers = [&] { return results.Payloads("site/bay1/write/result"); };
    const std::string request = R"({"id":"b1","register":4097,"values":[3]})";
    ASSERT_TRUE(PublishOnce(broker.Port(), "site/bay1/write", request, false));
    // The first answer has to be there before the request is sent again; otherwise the second
    // delivery could meet a write still pending, which gets no answer of its own.
    ASSERT_TRUE(e2e::WaitUntil([&] { return answers().size() == 1; }, std::chrono::seconds(10)))
        << e2e::ReadText(dir / "host.err");
    // The comparison stops before the time's value, because the program runs on a real clock.
    EXPECT_EQ(answers()[0].rfind(R"({"id":"b1","outcome":"acknowledged","reason":"","time":)", 0),
              0u)
        << answers()[0];
    // A redelivery is answered again and not written again; a value out of
    // range is refused at once.
    ASSERT_TRUE(PublishOnce(broker.Port(), "site/bay1/write", request, false));
    ASSERT_TRUE(PublishOnce(broker.Port(), "site/bay1/write",
                            R"({"id":"b2","register":4097,"values":[9]})", false));
    ASSERT_TRUE(e2e::WaitUntil([&] { return answers().size() == 3; }, std::chrono::seconds(10)));
    // The whole text is equal, time included, so the second delivery got the stored answer and not
    // that of a new write.
    EXPECT_EQ(answers()[1], answers()[0]);
    EXPECT_EQ(answers()[2].rfind(R"({"id":"b2","outcome":"refused","reason":")", 0), 0u)
        << answers()[2];
    // The exit is awaited before the history is opened below, so the audit is read after the
    // program has finished with it. Status 0 means that SIGTERM led to an orderly end.
    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(std::chrono::seconds(20)), 0) << e2e::ReadText(dir / "host.err");
    // Two requests, each written into the audit once.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "h.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    // Sorted by the first column, the request's id, so the expected order does not hang on the
    // order in which the rows were stored.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT request_id, outcome FROM write_audit ORDER BY 1", -1,
                                 &statement, nullptr),
              SQLITE_OK);
    std::vector<std::string> rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        // SQLite's text pointers hold only until the next step, so the columns are copied into a
        // string at once.
        rows.push_back(
            std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))) + " " +
            reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
    }
    // The statement goes first: sqlite3_close refuses to close a connection that still has one
    // open.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    // Three requests were sent but b1 twice, and the second delivery adds no row. The refused b2
    // is audited like the write that was carried out.
    EXPECT_EQ(rows, (std::vector<std::string>{"b1 acknowledged", "b2 refused"}));
}

}  // namespace
}  // namespace drvhost
