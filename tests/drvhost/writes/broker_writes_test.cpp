// The broker's write channel against a fake of the writes: what reaches
// them from a request topic, and which answers are published where, once.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/drvhost/writes/fake_write_port.h"
#include "tools/drvhost/writes/broker_writes.h"

namespace drvhost {
namespace {

// The channel with both its ends in memory: requests go to the fake and results into a list, on
// the calling thread, so a test can check right after a call. `broker` comes last because its
// initializer uses `writes`, and its callback holds `this`, so an object must not be copied or
// moved.
struct BrokerChannel {
    FakeWritePort writes;
    std::vector<std::pair<std::string, std::string>> posted;
    // The prefix has two levels on purpose: the device has to be found after the whole prefix and
    // not at a fixed level of the topic.
    BrokerWrites broker{true, "site/a", writes.Port(),
                        [this](const std::string& topic, const std::string& payload) {
                            posted.emplace_back(topic, payload);
                        },
                        [] { return std::int64_t{1798848000123}; }};
};

constexpr char kBrokerBody[] = R"({"id":"r1","register":4245,"values":[10]})";

TEST(BrokerWrites, ARequestGoesToTheWritesAndItsOutcomeToTheResultTopic) {
    BrokerChannel channel;
    // The + stands for exactly one level, the device's name.
    EXPECT_EQ(channel.broker.Filter(), "site/a/+/write");
    channel.broker.Take("site/a/bay1-pdu/write", kBrokerBody);
    ASSERT_EQ(channel.writes.asks.size(), 1u);
    const WriteAsk& ask = channel.writes.asks[0];
    EXPECT_EQ(ask.id, "r1");
    EXPECT_EQ(ask.channel, "broker");
    // A message on a topic brings no user with it, so the channel's own name is handed to the
    // writes in that place.
    EXPECT_EQ(ask.user, "broker");
    EXPECT_EQ(ask.device, "bay1-pdu");
    EXPECT_EQ(ask.reg, 4245);
    EXPECT_EQ(ask.values, std::vector<std::uint16_t>{10});
    EXPECT_TRUE(channel.posted.empty());  // pending: nothing final yet

    channel.broker.Settled(AnswerOf("r1", "acknowledged", "", 9));
    channel.broker.Settled(AnswerOf("r1", "acknowledged", "", 9));  // said once only
    // The writes report outcomes of other channels here too. h1 was not taken from a topic, so
    // there is no device to publish it under and it is passed over.
    channel.broker.Settled(AnswerOf("h1", "failed"));               // another channel's request
    ASSERT_EQ(channel.posted.size(), 1u);
    EXPECT_EQ(channel.posted[0].first, "site/a/bay1-pdu/write/result");
    EXPECT_EQ(channel.posted[0].second,
              R"({"id":"r1","outcome":"acknowledged","reason":"","time":9})");
}

TEST(BrokerWrites, FinalAnswersArePublishedAtOnce) {
    // Pending is the outcome left out, as the one that is held back until Settled() brings the
    // result. Selected counts as final here.
    for (const char* outcome : {"refused", "expired", "selected", "acknowledged"}) {
        // A new channel for each outcome, because the same id r1 is used again.
        BrokerChannel channel;
        channel.writes.answer = [&](const WriteAsk& ask) { return AnswerOf(ask.id, outcome, "x"); };
        channel.broker.Take("site/a/7/write", kBrokerBody);
        ASSERT_EQ(channel.posted.size(), 1u) << outcome;
        EXPECT_EQ(channel.posted[0].first, "site/a/7/write/result");
        EXPECT_EQ(channel.posted[0].second, std::string(R"({"id":"r1","outcome":")") + outcome +
                                                R"(","reason":"x","time":7})");
        // Nothing waits for it any more.
        channel.broker.Settled(AnswerOf("r1", "acknowledged"));
        EXPECT_EQ(channel.posted.size(), 1u) << outcome;
    }
}

TEST(BrokerWrites, AnOutcomeReachedBeforeSubmitReturnsIsPublishedOnce) {
    BrokerChannel channel;
    // The line finishes the write while the request is being queued.
    channel.writes.answer = [&](const WriteAsk& ask) {
        // Settled() runs inside Take(), before the fake's answer is returned, so the same final
        // outcome arrives by two ways and must be published once. A Take() that kept a plain mutex
        // locked while calling the writes, with Settled() needing the same one, would hang here.
        channel.broker.Settled(AnswerOf(ask.id, "acknowledged"));
        return AnswerOf(ask.id, "acknowledged");
    };
    channel.broker.Take("site/a/7/write", kBrokerBody);
    EXPECT_EQ(channel.posted.size(), 1u);
}

TEST(BrokerWrites, ARedeliveryGetsTheStoredAnswerAgain) {
    BrokerChannel channel;
    channel.broker.Take("site/a/7/write", kBrokerBody);
    channel.broker.Take("site/a/7/write", kBrokerBody);  // still pending: the line answers once
    // Two deliveries of r1 are waiting by now, but they share one entry, so one outcome gives one
    // result.
    channel.broker.Settled(AnswerOf("r1", "timeout"));
    ASSERT_EQ(channel.posted.size(), 1u);
    // From here on the fake answers as writes that already know the outcome do: finally and at
    // once, without a further Settled().
    channel.writes.answer = [](const WriteAsk& ask) { return AnswerOf(ask.id, "timeout"); };
    channel.broker.Take("site/a/7/write", kBrokerBody);
    ASSERT_EQ(channel.posted.size(), 2u);
    EXPECT_EQ(channel.posted[1].second, channel.posted[0].second);
}

TEST(BrokerWrites, UnreadableRequestsGoToTheWritesWithTheirRefusal) {
    BrokerChannel channel;
    channel.broker.Take("site/a/7/write", R"({"id":"r9","register":1,"values":[70000]})");
    channel.broker.Take("site/a/7/write", "not json");
    ASSERT_EQ(channel.writes.asks.size(), 2u);
    // An unreadable request still carries its channel, user and device, which come from the topic
    // and the channel rather than from the body.
    for (const WriteAsk& ask : channel.writes.asks) {
        EXPECT_EQ(ask.channel, "broker");
        EXPECT_EQ(ask.user, "broker");
        EXPECT_EQ(ask.device, "7");
    }
    EXPECT_EQ(channel.writes.asks[0].id, "r9");
    EXPECT_EQ(channel.writes.asks[0].refusal, "values needs whole numbers from 0 to 65535");
    EXPECT_EQ(channel.writes.asks[1].id, "");
    EXPECT_EQ(channel.writes.asks[1].refusal, "the body is not one JSON object");
    // Their answers are the writes' own, published at once.
    ASSERT_EQ(channel.posted.size(), 2u);
    EXPECT_EQ(channel.posted[0].first, "site/a/7/write/result");
    // The reason is the refusal handed in, given back by the fake with time 1. The text shows that
    // the result was made from the answer of the writes.
    EXPECT_EQ(channel.posted[0].second,
              R"({"id":"r9","outcome":"refused","reason":"values needs whole numbers from 0 to )"
              R"(65535","time":1})");
    EXPECT_EQ(channel.posted[1].second,
              R"({"id":"","outcome":"refused","reason":"the body is not one JSON object",)"
              R"("time":1})");
}

TEST(BrokerWrites, AnUnreadableBodyLeavesAWaitingRequestOfItsIdWaiting) {
    BrokerChannel channel;
    channel.broker.Take("site/a/7/write", kBrokerBody);  // pending
    // The same id with a bad body: the writes give the stored answer.
    channel.writes.answer = [](const WriteAsk& ask) { return AnswerOf(ask.id, "pending"); };
    // The body lacks its values and cannot be read, but its id can, and it is the id of the
    // waiting request. A pending answer must neither be published nor take that request off the
    // waiting list.
    channel.broker.Take("site/a/7/write", R"({"id":"r1","register":1})");
    EXPECT_TRUE(channel.posted.empty());
    // Once the writes answer finally, the bad body gets that answer too.
    channel.writes.answer = [](const WriteAsk& ask) {
        return AnswerOf(ask.id, "acknowledged", "", 9);
    };
    // This result answers the bad body alone. Removing the entry for r1 here would lose the
    // outcome that the first request is still owed.
    channel.broker.Take("site/a/7/write", R"({"id":"r1","register":1})");
    ASSERT_EQ(channel.posted.size(), 1u);
    // The first request still waits, and its outcome is published.
    channel.broker.Settled(AnswerOf("r1", "acknowledged", "", 9));
    ASSERT_EQ(channel.posted.size(), 2u);
    EXPECT_EQ(channel.posted[1].second,
              R"({"id":"r1","outcome":"acknowledged","reason":"","time":9})");
}

TEST(BrokerWrites, OnlyRequestTopicsAreTakenAndNothingWhenOff) {
    BrokerChannel channel;
    // In order: no device level, an empty device, another prefix, another last level, a level too
    // many, and the result topic itself. Take() checks the topic on its own and does not lean on
    // the broker's filter; taking result topics would make the channel read its own results as
    // requests.
    for (const char* topic : {"site/a/write", "site/a//write", "site/b/7/write", "site/a/7/writes",
                              "site/a/7/8/write", "site/a/7/write/result"}) {
        channel.broker.Take(topic, kBrokerBody);
    }
    EXPECT_EQ(channel.writes.Submitted(), 0u);
    EXPECT_TRUE(channel.posted.empty());

    FakeWritePort writes;
    int posted = 0;
    BrokerWrites off(
        false, "site/a", writes.Port(), [&](const std::string&, const std::string&) { ++posted; },
        [] { return 0; });
    // An empty filter means that there is nothing to subscribe to. Take() is called all the same,
    // to show that the channel also ignores what reaches it while off.
    EXPECT_EQ(off.Filter(), "");
    off.Take("site/a/7/write", kBrokerBody);
    EXPECT_EQ(writes.Submitted(), 0u);
    EXPECT_EQ(posted, 0);
}

TEST(BrokerWrites, RequestsWaitingForTheirOutcomeAreBounded) {
    BrokerChannel channel;
    // Inclusive of the limit, so one request more than may wait: r0 up to r followed by the limit.
    // The fake leaves them pending, and each has its own id and so its own entry.
    for (std::size_t k = 0; k <= kBrokerWaitingLimit; ++k) {
        channel.broker.Take("site/a/7/write",
                            R"({"id":"r)" + std::to_string(k) + R"(","register":1,"values":[1]})");
    }
    // The oldest was forgotten to make room; the newest still waits.
    channel.broker.Settled(AnswerOf("r0", "acknowledged"));
    EXPECT_TRUE(channel.posted.empty());
    // The newest is the one whose arrival pushed r0 out. Its result shows that room was made by
    // dropping the oldest and not by turning the new request away.
    channel.broker.Settled(AnswerOf("r" + std::to_string(kBrokerWaitingLimit), "acknowledged"));
    EXPECT_EQ(channel.posted.size(), 1u);
}

}  // namespace
}  // namespace drvhost
