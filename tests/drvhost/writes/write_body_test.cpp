// A write body read strictly: each good shape gives its request, each bad one
// a refusal that says why and names the id whenever one could be read; the
// answers and the audit as JSON.
#include <gtest/gtest.h>

#include <string>

#include "tools/drvhost/writes/write_answer_json.h"
#include "tools/drvhost/writes/write_body.h"

namespace drvhost {
namespace {

// The cases sit on the limits: registers and values at both 0 and 65535, keys in another order,
// blanks around the object, and flags given as false. A flag left out must read as false and a
// time left out as no value, which the empty braces at the end of a case stand for.
TEST(WriteBody, GoodBodiesGiveTheirRequest) {
    const struct {
        std::string body;
        int reg;
        std::vector<std::uint16_t> values;
        bool select;
        bool operate;
        std::optional<std::int64_t> timeMs;
    } kCases[] = {
        {R"({"id":"a1","register":4245,"values":[1000]})", 4245, {1000}, false, false, {}},
        {R"({"id":"a1","register":0,"values":[0,65535],"select":true})",
         0,
         {0, 65535},
         true,
         false,
         {}},
        {R"({"id":"a1","register":65535,"values":[7],"operate":true,"select":false})",
         65535,
         {7},
         false,
         true,
         {}},
        {R"({"id":"a1","register":1,"values":[7],"time":1798848000123})",
         1,
         {7},
         false,
         false,
         1798848000123},
        {R"( {"values":[3],"register":2,"id":"a1","select":false,"operate":false} )",
         2,
         {3},
         false,
         false,
         {}},
    };
    for (const auto& c : kCases) {
        const WriteBodyReading reading = ReadWriteBody(c.body);
        // Stops the test when there is no request, since the lines below dereference it; the
        // refusal's reason is printed to show why.
        ASSERT_TRUE(reading.ask) << c.body << ": " << reading.reason;
        EXPECT_EQ(reading.ask->id, "a1");
        EXPECT_EQ(reading.ask->reg, c.reg) << c.body;
        EXPECT_EQ(reading.ask->values, c.values) << c.body;
        EXPECT_EQ(reading.ask->select, c.select) << c.body;
        EXPECT_EQ(reading.ask->operate, c.operate) << c.body;
        EXPECT_EQ(reading.ask->timeMs, c.timeMs) << c.body;
        // A body carries neither a channel nor a device, so the reader must leave both empty.
        EXPECT_TRUE(reading.ask->channel.empty() && reading.ask->device.empty());
    }
    // 123 words, the most one request writes; the id at its 64 characters.
    std::string values = "[1";
    // The list opens with one value and the loop adds one for each k from 1 to 122, so 1 + 122 =
    // 123. The list is still open here; its closing bracket comes with the end of the body below.
    for (int k = 1; k < 123; ++k) values += ",1";
    const std::string id(64, '~');
    const WriteBodyReading longest =
        ReadWriteBody(R"({"id":")" + id + R"(","register":9,"values":)" + values + "]}");
    // Fatal for the same reason as above: without a request there is no list to count.
    ASSERT_TRUE(longest.ask) << longest.reason;
    EXPECT_EQ(longest.ask->values.size(), 123u);
    EXPECT_EQ(longest.ask->id, id);
}

// The expected id shows how far the reading got. It is empty when the body is too long, does not
// parse, repeats a key, or has a missing or bad id; once the id is good, each later fault must
// carry it, so the sender can match the refusal to its request. Numbers are judged by how they are
// written, too: 4245.0 and 1.7e12 are whole in value but still refused.
TEST(WriteBody, BadBodiesAreRefusedWithTheirReason) {
    std::string values124 = "[1";
    // One value more than the longest list taken: the opening 1 plus 123 from the loop makes 124.
    for (int k = 1; k < 124; ++k) values124 += ",1";
    const struct {
        std::string body;
        const char* id;  // as the refusal names it
        const char* reason;
    } kCases[] = {
        {"", "", "the body is not one JSON object"},
        {"[1]", "", "the body is not one JSON object"},
        {R"({"id":"a1","register":1,"values":[1]} x)", "", "the body is not one JSON object"},
        {R"({"id":"a1",})", "", "the body is not one JSON object"},
        // Nested past the reader's stack limit, which jsoncpp reports by throwing.
        {std::string(40, '[') + R"({"id":"a1","register":1,"values":[1]})", "",
         "the body is not one JSON object"},
        {R"({"id":"a1","id":"a2","register":1,"values":[1]})", "",
         "the body is not one JSON object"},
        {R"({"register":1,"values":[1]})", "", "id is missing"},
        {R"({"id":"","register":1,"values":[1]})", "", "id needs 1 to 64 printable ASCII"},
        {R"({"id":7,"register":1,"values":[1]})", "", "id needs 1 to 64 printable ASCII"},
        {R"({"id":"a\u0001","register":1,"values":[1]})", "", "id needs 1 to 64 printable"},
        {R"({"id":"é","register":1,"values":[1]})", "", "id needs 1 to 64 printable ASCII"},
        {R"({"id":")" + std::string(65, 'x') + R"(","register":1,"values":[1]})", "",
         "id needs 1 to 64 printable ASCII"},
        {R"({"id":"a1","values":[1]})", "a1", "register is missing"},
        {R"({"id":"a1","register":-1,"values":[1]})", "a1", "register needs a whole number"},
        {R"({"id":"a1","register":65536,"values":[1]})", "a1", "register needs a whole number"},
        {R"({"id":"a1","register":4245.0,"values":[1]})", "a1", "register needs a whole number"},
        {R"({"id":"a1","register":"4245","values":[1]})", "a1", "register needs a whole number"},
        {R"({"id":"a1","register":1})", "a1", "values is missing"},
        {R"({"id":"a1","register":1,"values":[]})", "a1", "values needs a list of 1 to 123"},
        {R"({"id":"a1","register":1,"values":5})", "a1", "values needs a list of 1 to 123"},
        {R"({"id":"a1","register":1,"values":)" + values124 + "]}", "a1",
         "values needs a list of 1 to 123"},
        {R"({"id":"a1","register":1,"values":[65536]})", "a1", "values needs whole numbers"},
        {R"({"id":"a1","register":1,"values":[-1]})", "a1", "values needs whole numbers"},
        {R"({"id":"a1","register":1,"values":[1.5]})", "a1", "values needs whole numbers"},
        {R"({"id":"a1","register":1,"values":[true]})", "a1", "values needs whole numbers"},
        {R"({"id":"a1","register":1,"values":[[1]]})", "a1", "values needs whole numbers"},
        {R"({"id":"a1","register":1,"values":[1],"select":1})", "a1", "select needs true or"},
        {R"({"id":"a1","register":1,"values":[1],"operate":"yes"})", "a1",
         "operate needs true or false"},
        {R"({"id":"a1","register":1,"values":[1],"select":true,"operate":true})", "a1",
         "select and operate are two requests"},
        {R"({"id":"a1","register":1,"values":[1],"time":"2027-01-03"})", "a1",
         "time needs whole epoch milliseconds"},
        {R"({"id":"a1","register":1,"values":[1],"time":1.7e12})", "a1",
         "time needs whole epoch milliseconds"},
        {R"({"id":"a1","register":1,"values":[1],"time":-5})", "a1",
         "time needs whole epoch milliseconds"},
        {R"({"id":"a1","register":1,"value":[1]})", "a1",
         "the body has a key that is not taken: value"},
        {R"({"id":"a1","register":1,"values":[1],"x\u0007":1})", "a1",
         "the body has a key that is not taken"},
        {R"({"id":"a1","register":1,"values":[1],"pad":")" + std::string(4100, ' ') + "\"}", "",
         "the body is longer than 4096 bytes"},
    };
    // The checks in this loop do not stop the test, so one run reports every case that fails.
    for (const auto& c : kCases) {
        const WriteBodyReading reading = ReadWriteBody(c.body);
        EXPECT_FALSE(reading.ask) << c.body;
        // Compared on the reading itself, because a refused body has no request to take the id
        // from.
        EXPECT_EQ(reading.id, c.id) << c.body;
        // Matches the start of the reason only, so a case may give a shortened text. A key name
        // added at the end would therefore go unnoticed here, which is why the unprintable key is
        // checked once more below by its whole reason.
        EXPECT_EQ(reading.reason.rfind(c.reason, 0), 0u) << c.body << ": " << reading.reason;
    }
    // A key's own text goes into the reason only when short and plain.
    EXPECT_EQ(ReadWriteBody(R"({"id":"a","register":1,"values":[1],"x\u0007":1})").reason,
              "the body has a key that is not taken");
}

// The JSON is compared as exact text, so key order, spacing and escaping are all part of what is
// checked. Keys come out in alphabetical order, whatever order the fields were set in.
TEST(WriteAnswerJson, AnswersAndTheAuditAsCompactJson) {
    WriteAnswer answer;
    answer.id = "a\"1";
    answer.device = "bay1-pdu";
    answer.outcome = "refused";
    answer.reason = "register 9 is not allowed: µ";
    answer.timeMs = 1798848000123;
    EXPECT_EQ(WriteAnswerJson(answer),
              R"({"id":"a\"1","outcome":"refused","reason":"register 9 is not allowed: µ",)"
              R"("time":1798848000123})");
    // An empty id is still written as a key, so a refusal has the same four keys whether or not an
    // id could be read.
    EXPECT_EQ(WriteAnswerJson(RefusedAnswer("", "d", "id is missing", 5)),
              R"({"id":"","outcome":"refused","reason":"id is missing","time":5})");

    // The reason is left unset, to show that the row still gives it as an empty string. The values
    // are the two ends of the 16-bit range, and 65535 must not come out negative.
    AuditRow row;
    row.timeMs = 1798848000000;
    row.id = "r1";
    row.channel = "http";
    row.user = "ops";
    row.device = "bay1-pdu";
    row.reg = 4245;
    row.values = {0, 65535};
    row.outcome = "acknowledged";
    EXPECT_EQ(AuditJson({row}), R"({"writes":[{"channel":"http","device":"bay1-pdu","id":"r1",)"
                                R"("outcome":"acknowledged","reason":"","register":4245,)"
                                R"("time":1798848000000,"user":"ops","values":[0,65535]}]})");
    // With no rows the list must still be an array; a caller that loops over it needs no special
    // case for null.
    EXPECT_EQ(AuditJson({}), R"({"writes":[]})");
}

}  // namespace
}  // namespace drvhost
