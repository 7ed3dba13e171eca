#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "generic_device/ao_setting_index.h"
#include "generic_device/short_text.h"

namespace {

int Sign(int value) {
    return (value > 0) - (value < 0);
}

// Texts around the word sizes of both targets, from an alphabet that holds
// bytes on both sides of 0x80 (where a signed comparison would go wrong).
std::vector<std::string> SampleTexts() {
    const char alphabet[] = {'0', '1', '\x7f', '\x80', '\xe7'};
    std::mt19937 random(52);
    std::vector<std::string> texts{""};
    for (std::size_t length = 1; length <= 20; ++length) {
        for (int copies = 0; copies < 12; ++copies) {
            std::string text;
            for (std::size_t i = 0; i < length; ++i) text += alphabet[random() % sizeof alphabet];
            texts.push_back(text);
            // The same text with one byte changed, and its prefixes: pairs
            // that differ late or only in length.
            std::string changed = text;
            changed[random() % length] = alphabet[random() % sizeof alphabet];
            texts.push_back(changed);
            texts.push_back(text.substr(0, length - 1));
        }
    }
    return texts;
}

}  // namespace

TEST(ShortText, OrdersAndMatchesAsStringViewDoes) {
    const auto texts = SampleTexts();
    for (const std::string& a : texts) {
        for (const std::string& b : texts) {
            const std::string_view left(a);
            const std::string_view right(b);
            ASSERT_EQ(Sign(generic_device::CompareText(left, right)), Sign(left.compare(right)))
                << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
            ASSERT_EQ(generic_device::SameText(left, right), left == right)
                << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
        }
    }
}

TEST(AoSettingIndex, FindsEveryEntryOfTheMapAndNothingElse) {
    generic_device::AoSettingMap settings;
    generic_device::AoSettingIndex index;
    index.Take(settings);
    EXPECT_EQ(index.Find("052100010"), nullptr) << "empty map";

    for (int i = 1; i <= 61; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "0521%05d", i * 10);  // 052100010 ... 052100610
        settings[id];
    }
    settings["052100015"];         // between two neighbours
    settings["05210001"];          // prefix of an id
    settings["0521000100"];        // an id with one more character
    settings["\xe7\x8e\xaf\xe5"];  // beyond every digit in byte order
    index.Take(settings);
    for (auto& entry : settings) {
        EXPECT_EQ(index.Find(entry.first), &entry.second) << entry.first;
    }
    for (const char* absent :
         {"", "0", "052100011", "05210001 ", "052100605", "052100620", "0521000", "\xe7", "~"}) {
        EXPECT_EQ(index.Find(absent), nullptr) << absent;
    }
}

// A cycle's n-th lookup tries where the last cycle's n-th lookup found its
// id; the guess must never answer for another id once entries move or the
// lookups come in another order.
TEST(AoSettingIndex, GuessesFromTheLastCycleNeverAnswerForAnotherId) {
    generic_device::AoSettingMap settings;
    for (const char* id : {"052100010", "052100020", "052100030", "052100040"}) settings[id];
    generic_device::AoSettingIndex index;
    const std::vector<std::string> order{"052100030", "052100010", "052100099", "052100040"};
    const std::vector<std::vector<std::string>> cycles{
        order,
        order,                                                      // every guess right
        {"052100040", "052100030", "052100010", "052100020"},       // another order
        {"052100010", "052100010", "052100020", "052100040", "1"},  // more lookups
        {"052100020"},
    };
    for (std::size_t cycle = 0; cycle < cycles.size(); ++cycle) {
        if (cycle == 3) {  // entries move: new ones sort before the old
            settings["052100000"];
            settings["05210000"];
            settings.erase("052100030");
        }
        index.Take(settings);
        for (const std::string& id : cycles[cycle]) {
            const auto found = settings.find(id);
            EXPECT_EQ(index.Find(id), found == settings.end() ? nullptr : &found->second)
                << "cycle " << cycle << " id " << id;
        }
    }
}
