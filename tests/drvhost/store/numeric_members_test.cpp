// The numeric members taken from a document's text.
#include <gtest/gtest.h>

#include "tools/drvhost/store/numeric_members.h"

namespace {

// Runs NumericMembers over JSON texts and compares names and values in order. Text that is empty,
// broken or not an object must give an empty list and not an exception, which would fail the test.
TEST(NumericMembers, TakesTheTopLevelNumbersOnly) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::pair<std::string, double>> members;
    };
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
        // The sizes must match before the loop, which indexes the expected list by the actual
        // one's length.
        ASSERT_EQ(members.size(), c.members.size());
        for (std::size_t k = 0; k < members.size(); ++k) {
            EXPECT_EQ(members[k].name, c.members[k].first);
            // 4000000000 does not fit a signed 32-bit integer, so a narrowing conversion would
            // show here.
            EXPECT_DOUBLE_EQ(members[k].value, c.members[k].second);
        }
    }
}

}  // namespace
