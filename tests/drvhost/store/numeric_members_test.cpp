// The numeric members taken from a cycle's points or a document's text.
#include <gtest/gtest.h>

#include <json/value.h>

#include <memory>

#include "tools/drvhost/store/numeric_members.h"

namespace {

TEST(NumericMembers, TakesTheTopLevelNumbersOnly) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::pair<std::string, double>> members;
    };
    // Members are compared by position, so each list stands in the order the result must have:
    // sorted by name, where the UTF-8 bytes of a Chinese name come after the ASCII letters.
    const Case cases[] = {
        {"numbers of every kind, by name",
         R"({"电压":230.5,"a":-3,"b":4000000000,"c":1e-3})",
         {{"a", -3}, {"b", 4000000000.0}, {"c", 0.001}, {"电压", 230.5}}},
        {"texts, booleans, arrays, objects and null left out",
         R"({"状态":"合闸","ok":true,"AlertArray":[1,2],"o":{"x":1},"n":null,"t":20})",
         {{"t", 20}}},
        {"no text", "", {}},
        {"not JSON", "{\"a\":", {}},
        {"not an object", "[1,2,3]", {}},
        {"a number alone", "42", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto members = drvhost::NumericMembers(c.text);
        // An ASSERT, because the loop below indexes both lists by the same k and would run past
        // the shorter one.
        ASSERT_EQ(members.size(), c.members.size());
        for (std::size_t k = 0; k < members.size(); ++k) {
            EXPECT_EQ(members[k].name, c.members[k].first);
            EXPECT_DOUBLE_EQ(members[k].value, c.members[k].second);
        }
    }
}

// From points, described or not, the numbers keep their document names and
// a state text is no number.
TEST(NumericMembers, TakesThePointsNumbersByTheirDocumentNames) {
    auto document = std::make_shared<Json::Value>(Json::objectValue);
    (*document)["电压"] = 230.5;
    (*document)["状态"] = "合闸";
    (*document)["n"] = 3;
    // Only one of the three members is described, so the result must hold a number with a
    // description and one without.
    drvhost::MemberMeaning voltage;
    voltage.name = "电压";
    voltage.id = "ua";
    voltage.unit = "V";
    const drvhost::MemberDescription members({voltage});
    const auto numbers = drvhost::NumericMembers(drvhost::BuildPoints(document, members, 1, 1, 0));
    ASSERT_EQ(numbers.size(), 2u);
    EXPECT_EQ(numbers[0].name, "n");
    EXPECT_DOUBLE_EQ(numbers[0].value, 3);
    // The described member comes back under its document name, not under its id "ua".
    EXPECT_EQ(numbers[1].name, "电压");
    EXPECT_DOUBLE_EQ(numbers[1].value, 230.5);
    // A null document, as when there is nothing to show, gives an empty list.
    EXPECT_TRUE(drvhost::NumericMembers(drvhost::BuildPoints(nullptr, members, 1, 1, 0)).empty());
}

}  // namespace
