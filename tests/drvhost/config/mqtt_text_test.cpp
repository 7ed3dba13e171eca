// What an MQTT string may hold, as libmosquitto checks it before it sends a
// topic, a client id or a user name, and the topics drvhost publishes.
#include <gtest/gtest.h>

#include "tools/drvhost/config/mqtt_text.h"
#include "tools/drvhost/config/mqtt_topics.h"

namespace drvhost {
namespace {

// Holds the MQTT text check and the topic builders to fixed answers. MqttTextFault returns an
// empty string for text it takes and otherwise the words that describe the fault, so one string
// comparison settles either outcome. Faulty encoding is reported by a byte position counted from
// 1, a forbidden character by its code point. The topic test then compares literal topics and the
// byte count that goes with a prefix.
TEST(MqttText, TakesUtf8WithoutControlOrNonCharacters) {
    const struct {
        const char* what;
        // A std::string rather than a char pointer, so that the NUL row can give its length of 2;
        // read as a C string it would end after the "a".
        std::string text;
        const char* fault;  // empty: taken
    } kCases[] = {
        {"empty", "", ""},
        {"ASCII", "plant/north-4", ""},
        {"two-byte", "caf\xc3\xa9", ""},
        {"three-byte", "\xe7\xab\x99\xe7\x82\xb9", ""},
        {"four-byte", "\xf0\x9f\x94\x8c", ""},
        {"highest code point", "\xf4\x8f\xbf\xbd", ""},
        {"NUL", std::string("a\0", 2), "holds a NUL character"},
        {"tab", "a\tb", "holds the control character U+0009"},
        {"DEL", "\x7f", "holds the control character U+007F"},
        {"C1 control", "a\xc2\x85", "holds the control character U+0085"},
        {"non-character FDD0", "\xef\xb7\x90", "holds the non-character U+FDD0"},
        {"non-character FFFE", "\xef\xbf\xbe", "holds the non-character U+FFFE"},
        {"non-character 1FFFF", "\xf0\x9f\xbf\xbf", "holds the non-character U+1FFFF"},
        {"lone continuation byte", "ab\x80", "is not valid UTF-8 (at byte 3)"},
        {"cut short", "ab\xe7\xab", "is not valid UTF-8 (at byte 3)"},
        {"lead without continuation", "\xc3(", "is not valid UTF-8 (at byte 1)"},
        {"overlong slash", "\xc0\xaf", "is not valid UTF-8 (at byte 1)"},
        {"overlong three-byte", "\xe0\x80\xaf", "is not valid UTF-8 (at byte 1)"},
        {"surrogate", "x\xed\xb0\x80", "is not valid UTF-8 (at byte 2)"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "is not valid UTF-8 (at byte 1)"},
        {"five-byte lead", "\xf8\x88\x80\x80\x80", "is not valid UTF-8 (at byte 1)"},
        {"longest", std::string(65535, 'a'), ""},
        {"one byte too long", std::string(65536, 'a'),
         "is 65536 bytes, more than the 65535 MQTT allows"},
    };
    for (const auto& c : kCases) EXPECT_EQ(MqttTextFault(c.text), c.fault) << c.what;
}

TEST(MqttTopics, AreThoseDrvhostPublishesAndTheLongestIsCounted) {
    EXPECT_EQ(TopicOf("site", 7, DeviceTopic::Document), "site/7/document");
    EXPECT_EQ(TopicOf("site", 7, DeviceTopic::Alarm), "site/7/alarm");
    EXPECT_EQ(TopicOf("site", 7, DeviceTopic::State), "site/7/state");
    EXPECT_EQ(PresenceTopic("site"), "site/presence");
    EXPECT_EQ(TopicOf("site", 7, DeviceTopic::Health), "site/7/health");
    EXPECT_EQ(DroppedTopic("site"), "site/outbox/dropped");
    EXPECT_EQ(RunHealthTopic("site"), "site/health");
    EXPECT_EQ(LineHealthTopic("site", "bay1"), "site/line/bay1/health");
    // The ten digits of 4294967295 are the most that a 32-bit data id can put into a topic.
    EXPECT_EQ(LongestTopicBytes("site"), std::string("site/4294967295/document").size());
    // What follows the prefix is "/4294967295/document", 1 + 10 + 1 + 8 = 20 bytes, so a prefix of
    // 1000 bytes gives 1020.
    EXPECT_EQ(LongestTopicBytes(std::string(1000, 'p')), 1020u);
}

}  // namespace
}  // namespace drvhost
