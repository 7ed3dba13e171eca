// The writes' routes as a pure function of the request, the caller and a
// fake of the writes: who may write, from where and with what, and that a
// refused request never reaches the writes.
#include <gtest/gtest.h>

#include <string>

#include "tests/drvhost/writes/fake_write_port.h"
#include "tools/drvhost/web/write_routes.h"

namespace drvhost {
namespace {

// A body that parses in full: an id, a register and one value. Tests of an unreadable body pass
// their own text in its place.
constexpr char kRouteBody[] = R"({"id":"r1","register":4245,"values":[10]})";
// A fixed time for the routes. The small times in the expected replies, such as 9 or 11, come from
// the answers the tests give the fake, so a reply that printed this value instead would fail the
// comparison.
constexpr std::int64_t kRouteNow = 1798848000123;

// Builds the request directly, with no socket or parser in between. Passing {} as the body gives
// an empty optional, a body that was not read, which differs from an empty string; the too long
// and chunked cases use it.
HttpRequest RoutePost(const std::string& path, std::map<std::string, std::string> headers,
                      std::optional<std::string> body = std::string(kRouteBody)) {
    HttpRequest request;
    request.method = "POST";
    request.path = path;
    request.headers = std::move(headers);
    request.body = std::move(body);
    return request;
}

const std::map<std::string, std::string> kRouteJson = {{"content-type", "application/json"},
                                                       {"host", "pdu.example:8443"}};

// Takes the map by value, so the shared kRouteJson stays as it is. An existing header is replaced
// and a new one added, and calls can be nested, as the default port case does to set the origin
// and the host together.
std::map<std::string, std::string> WithHeader(std::map<std::string, std::string> headers,
                                              const std::string& name, const std::string& value) {
    headers[name] = value;
    return headers;
}

TEST(WriteRoutes, WhoMayWriteFromWhereAndWithWhat) {
    // The third field tells whether the connection may carry writes: TLS or loopback. kPlain
    // differs from this caller in that field alone and is refused for it.
    const WriteCaller kOperator{"ops", Role::kOperator, true};
    const WriteCaller kViewer{"eve", Role::kViewer, true};
    // An empty name stands for a server without users. It has the viewer's role, yet its refusal
    // differs from the one for eve, since there is no user to name.
    const WriteCaller kNobody{"", Role::kViewer, true};
    const WriteCaller kPlain{"ops", Role::kOperator, false};
    const struct {
        const char* what;
        HttpRequest request;
        WriteCaller caller;
        int status;
        const char* body;  // its start
    } kCases[] = {
        {"an operator's write", RoutePost("/api/device/bay1-pdu/write", kRouteJson), kOperator, 202,
         R"({"id":"r1","outcome":"pending")"},
        {"a media type's parameters",
         RoutePost("/api/device/7/write",
                   WithHeader(kRouteJson, "content-type", "Application/JSON; charset=utf-8")),
         kOperator, 202, R"({"id":"r1")"},
        {"its own origin",
         RoutePost("/api/device/7/write",
                   WithHeader(kRouteJson, "origin", "https://PDU.example:8443")),
         kOperator, 202, R"({"id":"r1")"},
        {"its own origin, default port",
         RoutePost("/api/device/7/write",
                   WithHeader(WithHeader(kRouteJson, "origin", "https://pdu.example"), "host",
                              "pdu.example:443")),
         kOperator, 202, R"({"id":"r1")"},
        {"a viewer", RoutePost("/api/device/7/write", kRouteJson), kViewer, 403,
         "user eve may not write: the role is not operator"},
        {"no users file", RoutePost("/api/device/7/write", kRouteJson), kNobody, 403,
         "writes need a user of role operator"},
        {"plain text off loopback", RoutePost("/api/device/7/write", kRouteJson), kPlain, 403,
         "writes are taken only over TLS or from a loopback address"},
        {"a foreign origin",
         RoutePost("/api/device/7/write", WithHeader(kRouteJson, "origin", "https://evil.example")),
         kOperator, 403, "a write from a page of another origin is refused"},
        {"another port of the same host",
         RoutePost("/api/device/7/write",
                   WithHeader(kRouteJson, "origin", "https://pdu.example:9000")),
         kOperator, 403, "a write from a page of another origin"},
        {"a null origin",
         RoutePost("/api/device/7/write", WithHeader(kRouteJson, "origin", "null")), kOperator, 403,
         "a write from a page of another origin"},
        {"a form's content type",
         RoutePost("/api/device/7/write", WithHeader(kRouteJson, "content-type", "text/plain")),
         kOperator, 415, "a write's body is application/json"},
        {"no content type", RoutePost("/api/device/7/write", {{"host", "pdu.example:8443"}}),
         kOperator, 415, "a write's body is application/json"},
        {"a body too long",
         RoutePost("/api/device/7/write", WithHeader(kRouteJson, "content-length", "4097"), {}),
         kOperator, 413, "a write's body is at most 4096 bytes"},
        {"a chunked body",
         RoutePost("/api/device/7/write", WithHeader(kRouteJson, "transfer-encoding", "chunked"),
                   {}),
         kOperator, 411, "a write's body is sent with a Content-Length"},
        {"a body that is no request",
         RoutePost("/api/device/7/write", kRouteJson, R"({"id":"r2"})"), kOperator, 400,
         R"({"id":"r2","outcome":"refused","reason":"register is missing","time":1})"},
    };
    for (const auto& c : kCases) {
        // A new fake for each case, so that Submitted() below counts this request alone.
        FakeWritePort writes;
        const std::optional<HttpReply> reply =
            WriteRoute(c.request, c.caller, writes.Port(), kRouteNow);
        // An empty reply would mean that the path is not a write route; the lines below read
        // through the optional, so the test has to stop here.
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->status, c.status) << c.what << ": " << reply->body;
        // rfind with position 0 can match at the very start alone, which makes this a prefix test.
        // The cases can then leave out the end of a body, such as its time.
        EXPECT_EQ(reply->body.rfind(c.body, 0), 0u) << c.what << ": " << reply->body;
        // Only a write that passes every check but its body's reaches the
        // writes, which audit an unreadable body as refused.
        EXPECT_EQ(writes.Submitted(), c.status == 202 || c.status == 400 ? 1u : 0u) << c.what;
    }
}

// The path spells the device as bay%31-pdu. %31 is the character 1, so the writes must be given
// bay1-pdu, the decoded name.
TEST(WriteRoutes, TheRequestCarriesItsChannelUserAndDevice) {
    FakeWritePort writes;
    const auto reply = WriteRoute(RoutePost("/api/device/bay%31-pdu/write", kRouteJson),
                                  {"ops", Role::kOperator, true}, writes.Port(), kRouteNow);
    ASSERT_TRUE(reply);
    ASSERT_EQ(writes.asks.size(), 1u);
    EXPECT_EQ(writes.asks[0].channel, "http");
    EXPECT_EQ(writes.asks[0].user, "ops");
    EXPECT_EQ(writes.asks[0].device, "bay1-pdu");
    EXPECT_EQ(writes.asks[0].reg, 4245);

    // A final answer comes at once, with 200.
    writes.answer = [](const WriteAsk& ask) {
        // A refusal by the writes themselves, of a body that was readable. The outcome is not
        // pending, so the status is 200 where the request above would get 202.
        return AnswerOf(ask.id, "refused", "register 4245 is not allowed on bay1-pdu");
    };
    const auto refused = WriteRoute(RoutePost("/api/device/bay1-pdu/write", kRouteJson),
                                    {"ops", Role::kOperator, true}, writes.Port(), kRouteNow);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 200);
    EXPECT_EQ(refused->contentType, "application/json");
    // The time is the answer's own, 7 when AnswerOf is given none, and not kRouteNow. Over HTTP
    // the JSON ends with a newline, which the broker's results do not have.
    EXPECT_EQ(refused->body,
              R"({"id":"r1","outcome":"refused","reason":"register 4245 is not allowed on )"
              R"(bay1-pdu","time":7})"
              "\n");
}

TEST(WriteRoutes, AnUnreadableBodyIsHandedToTheWritesWithItsRefusal) {
    // The id is kept wherever it can be read, so that the refusal can be matched to its request:
    // 70000 is above 65535 but r9 survives, while text that is not JSON leaves the id empty.
    const struct {
        const char* body;
        const char* id;
        const char* refusal;
    } kCases[] = {
        {R"({"id":"r9","register":1,"values":[70000]})", "r9",
         "values needs whole numbers from 0 to 65535"},
        {R"({"id":"r8","register":1,"value":[1]})", "r8",
         "the body has a key that is not taken: value"},
        {"not json", "", "the body is not one JSON object"},
    };
    for (const auto& c : kCases) {
        FakeWritePort writes;
        // The writes' answer is the reply's, under the status of a bad body.
        writes.answer = [](const WriteAsk& ask) {
            // The added prefix and the time 11 mark the answer as the fake's. A reply put together
            // from the parser's refusal without asking the writes would lack both.
            return AnswerOf(ask.id, "refused", "audited: " + ask.refusal, 11);
        };
        const auto reply = WriteRoute(RoutePost("/api/device/bay%31-pdu/write", kRouteJson, c.body),
                                      {"ops", Role::kOperator, true}, writes.Port(), kRouteNow);
        ASSERT_TRUE(reply) << c.body;
        // The outcome is refused here as in the test above that expects 200; the status is 400
        // because the body could not be read, whatever the writes answer.
        EXPECT_EQ(reply->status, 400) << c.body;
        EXPECT_EQ(reply->body, std::string(R"({"id":")") + c.id +
                                   R"(","outcome":"refused","reason":"audited: )" + c.refusal +
                                   R"(","time":11})" + "\n")
            << c.body;
        ASSERT_EQ(writes.asks.size(), 1u) << c.body;
        const WriteAsk& ask = writes.asks[0];
        EXPECT_EQ(ask.id, c.id);
        EXPECT_EQ(ask.refusal, c.refusal);
        EXPECT_EQ(ask.channel, "http");
        EXPECT_EQ(ask.user, "ops");
        EXPECT_EQ(ask.device, "bay1-pdu");
    }
    // A readable body goes without a refusal.
    FakeWritePort writes;
    // The reply is of no interest here, only what the fake was handed. An empty refusal is how the
    // writes tell a readable request from one to be refused.
    WriteRoute(RoutePost("/api/device/7/write", kRouteJson), {"ops", Role::kOperator, true},
               writes.Port(), kRouteNow);
    ASSERT_EQ(writes.asks.size(), 1u);
    EXPECT_EQ(writes.asks[0].refusal, "");
}

TEST(WriteRoutes, AnswersAndTheAuditAreRead) {
    FakeWritePort writes;
    // The id holds a space, so it is found only if r%201 in the path is decoded to "r 1" before
    // the lookup.
    writes.answers["r 1"] = AnswerOf("r 1", "acknowledged", "", 9);
    AuditRow row;
    row.id = "r 1";
    writes.rows = {row};
    // A viewer on a connection that could not carry a write: reading answers and the audit needs
    // neither the operator's role nor TLS or loopback.
    const WriteCaller viewer{"eve", Role::kViewer, false};
    // Turns an empty reply into status 599, so that a path left to the router can be checked by
    // its status like the others and does not end the test by reading an empty optional.
    const auto get = [&](const std::string& path, const std::string& query = "") {
        HttpRequest request;
        request.method = "GET";
        request.path = path;
        request.query = query;
        const auto reply = WriteRoute(request, viewer, writes.Port(), kRouteNow);
        return reply ? *reply : ErrorReply(599, "not a write route");
    };
    EXPECT_EQ(get("/api/writes/r%201").body,
              R"({"id":"r 1","outcome":"acknowledged","reason":"","time":9})"
              "\n");
    EXPECT_EQ(get("/api/writes/r2").status, 404);
    EXPECT_EQ(get("/api/writes/r2").body, "no write request with this id\n");
    // The same id was found above without a query. Reading one answer takes no parameters, and an
    // unknown one is refused rather than ignored.
    EXPECT_EQ(get("/api/writes/r%201", "x=1").status, 400);

    const HttpReply audit = get("/api/writes");
    EXPECT_EQ(audit.status, 200);
    EXPECT_EQ(audit.body.rfind(R"({"writes":[{"channel":"")", 0), 0u) << audit.body;
    // Without a query the audit is asked for 100 rows and for no device in particular, which the
    // port sees as an empty name.
    EXPECT_EQ(writes.auditLimit, 100u);
    EXPECT_EQ(writes.auditDevice, "");
    EXPECT_EQ(get("/api/writes", "limit=5&device=bay1-pdu").status, 200);
    EXPECT_EQ(writes.auditLimit, 5u);
    EXPECT_EQ(writes.auditDevice, "bay1-pdu");
    // 0 and 1001 lie outside the limit's range, x is no number and since is not a known key. Each
    // gets 400 instead of falling back to the default limit.
    for (const char* query : {"limit=0", "limit=1001", "limit=x", "since=1"}) {
        EXPECT_EQ(get("/api/writes", query).status, 400) << query;
    }
    // Other paths and methods are the router's.
    EXPECT_EQ(get("/api/site").status, 599);
    EXPECT_EQ(get("/api/device/7/write").status, 599);
    // First a POST to a path that is no write route, then a PUT to one that is: either the wrong
    // path or the wrong method is enough for an empty reply.
    HttpRequest put = RoutePost("/api/site", kRouteJson);
    EXPECT_FALSE(WriteRoute(put, viewer, writes.Port(), kRouteNow));
    put.method = "PUT";
    put.path = "/api/device/7/write";
    EXPECT_FALSE(WriteRoute(put, viewer, writes.Port(), kRouteNow));
}

TEST(WriteRoutes, OnlyAWriteOfAtMost4KiBHasItsBodyRead) {
    // WriteBodyAllowance decides from the method, path and headers how many bytes of body may be
    // read; an empty optional means that none are to be taken. The request has no body here, as
    // the decision comes before reading it.
    const auto allowance = [](const std::string& method, const std::string& path,
                              std::map<std::string, std::string> headers) {
        HttpRequest request;
        request.method = method;
        request.path = path;
        request.headers = std::move(headers);
        return WriteBodyAllowance(request);
    };
    EXPECT_EQ(allowance("POST", "/api/device/7/write", {{"content-length", "42"}}), 42u);
    EXPECT_EQ(allowance("POST", "/api/device/7/write", {{"content-length", "4096"}}), 4096u);
    // A length of 0 is an allowance of zero bytes and not a missing one; comparing with 0u fails
    // on an empty optional, so the two stay apart.
    EXPECT_EQ(allowance("POST", "/api/device/7/write", {{"content-length", "0"}}), 0u);
    EXPECT_FALSE(allowance("POST", "/api/device/7/write", {{"content-length", "4097"}}));
    // The length has to be plain digits. A lenient number parser would take the sign and read 42.
    EXPECT_FALSE(allowance("POST", "/api/device/7/write", {{"content-length", "+42"}}));
    EXPECT_FALSE(allowance("POST", "/api/device/7/write", {}));
    EXPECT_FALSE(allowance("POST", "/api/device/7/write",
                           {{"content-length", "42"}, {"transfer-encoding", "chunked"}}));
    EXPECT_FALSE(allowance("GET", "/api/device/7/write", {{"content-length", "42"}}));
    EXPECT_FALSE(allowance("POST", "/api/site", {{"content-length", "42"}}));
    // %2f is an encoded slash. A device name that holds one is not taken as a write's path, though
    // other encoded characters are, as bay%31-pdu shows above.
    EXPECT_FALSE(allowance("POST", "/api/device/7%2fx/write", {{"content-length", "42"}}));
}

}  // namespace
}  // namespace drvhost
