// drvhost's HTTP server on loopback with the writes' routes: a write's body
// is read for that route alone, within its limit, and goes to the writes
// only for an operator.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/drvhost/web/basic_credentials.h"
#include "tests/drvhost/writes/fake_write_port.h"
#include "tests/support/e2e_support.h"
#include "tests/support/temp_dir.h"
#include "tools/drvhost/web/web_server.h"

namespace drvhost {
namespace {

// Sends `request` on a new connection and reads until the server closes it.
std::string ExchangeOnce(int port, const std::string& request) {
    // Plain blocking calls on a socket of its own, so the test sees the server's bytes as sent,
    // status line included.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    std::string reply;
    // A failed connect or a short send leaves the reply empty, which fails the caller's check of
    // the status. MSG_NOSIGNAL makes a connection closed early an error here instead of a SIGPIPE
    // that would end the test program.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        pollfd ready{fd, POLLIN, 0};
        // Waits up to 5 seconds for each piece. A timeout ends the loop with what has come so far,
        // so a silent server cannot hang the test. The requests send Connection: close, since the
        // end of the reply is known by the closing alone.
        while (poll(&ready, 1, 5000) == 1) {
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            reply.append(buffer, static_cast<std::size_t>(got));
        }
    }
    close(fd);
    return reply;
}

// Content-Length is taken from the body given, so it is true for each case. `extra` must be whole
// header lines, each with its own \r\n, because the blank line that ends the headers follows it
// directly.
std::string ServerPost(const std::string& credentials, const std::string& path,
                       const std::string& body, const std::string& extra = "") {
    return "POST " + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
           "Content-Type: application/json\r\nAuthorization: " +
           BasicHeader(credentials) + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + extra + "\r\n" + body;
}

// Members are destroyed in reverse order, so server_, declared last, goes before the fake, the
// members and the directory it was set up with. Keep it last.
class WriteServer : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string hash = HashOf("pw", "$5$", 1000);
        // Both users have the password pw. The line for eve names no role, and the tests below
        // show the effect: eve may read but not write.
        e2e::WriteText(dir_ / "users", "ops:" + hash + ":operator\neve:" + hash + "\n");
        HttpSettings settings;
        settings.usersFile = dir_ / "users";
        server_ = std::make_unique<WebServer>(
            settings, members_, [] { return SiteState{}; }, [](const std::string&) {});
        // The writes' routes are handed over before Start(), so the server has them from its first
        // request on.
        server_->ServeWrites(writes_.Port(), [] { return std::int64_t{1798848000123}; });
        server_->Start();
    }

    test_support::TempDir dir_;
    MemberDescription members_;
    FakeWritePort writes_;
    std::unique_ptr<WebServer> server_;
};

// Two values, so the check of the values also covers their number and order after the trip through
// the socket.
constexpr char kServerBody[] = R"({"id":"r1","register":4245,"values":[10,20]})";

TEST_F(WriteServer, AnOperatorsWriteIsReadWholeAndTaken) {
    const std::string reply =
        ExchangeOnce(server_->Port(), ServerPost("ops:pw", "/api/device/7/write", kServerBody));
    EXPECT_EQ(reply.rfind("HTTP/1.1 202 Accepted\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find("\r\n\r\n{\"id\":\"r1\",\"outcome\":\"pending\""), std::string::npos)
        << reply;
    ASSERT_EQ(writes_.Submitted(), 1u);
    EXPECT_EQ(writes_.asks[0].user, "ops");
    EXPECT_EQ(writes_.asks[0].device, "7");
    EXPECT_EQ(writes_.asks[0].values, (std::vector<std::uint16_t>{10, 20}));

    // The answer to the write above is read by its id, with a user who may not write.
    const std::string answer = ExchangeOnce(server_->Port(),
                                            "GET /api/writes/r1 HTTP/1.1\r\nHost: x\r\nConnection: "
                                            "close\r\nAuthorization: " +
                                                BasicHeader("eve:pw") + "\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
}

TEST_F(WriteServer, RefusedWritesReachNoWrites) {
    // A wrong password gives 401, while a right one without the role gives 403. The 4097 blanks
    // are one byte over the limit, so they are refused for their length and not as bad JSON, which
    // would be 400.
    const struct {
        std::string request;
        const char* status;
    } kCases[] = {
        {ServerPost("eve:pw", "/api/device/7/write", kServerBody), "HTTP/1.1 403 "},
        {ServerPost("ops:nope", "/api/device/7/write", kServerBody), "HTTP/1.1 401 "},
        {ServerPost("ops:pw", "/api/device/7/write", std::string(4097, ' ')), "HTTP/1.1 413 "},
        {ServerPost("ops:pw", "/api/device/7/write", kServerBody, "Origin: http://elsewhere\r\n"),
         "HTTP/1.1 403 "},
        // Every other route still takes GET and HEAD alone, and no body.
        {ServerPost("ops:pw", "/api/site", kServerBody), "HTTP/1.1 405 "},
        {"GET /api/site HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 2\r\n"
         "Authorization: " +
             BasicHeader("ops:pw") + "\r\n\r\n{}",
         "HTTP/1.1 413 "},
    };
    for (const auto& c : kCases) {
        const std::string reply = ExchangeOnce(server_->Port(), c.request);
        EXPECT_EQ(reply.rfind(c.status, 0), 0u) << c.request << "\n" << reply;
    }
    // The fixture's one fake serves all the requests above, so a single count after the loop
    // covers them together.
    EXPECT_EQ(writes_.Submitted(), 0u);
}

}  // namespace
}  // namespace drvhost
