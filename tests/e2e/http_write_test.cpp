// drvhost with a site that allows a write and a users file of an operator and
// a viewer: the operator's POST is taken at once and its outcome read back
// once the line has carried it out; the viewer's is refused and written never.
#include <crypt.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <openssl/evp.h>

#include "tests/e2e/http_client.h"
#include "tests/support/e2e_support.h"

namespace e2e {
namespace {

using std::chrono::seconds;

// A null random source makes libcrypt draw the salt from the system, so two calls with the same
// password give different hashes. "$5$" selects SHA-256 crypt, and 1000 rounds, the lowest count
// it takes, keep the test quick.
std::string WriterShaCrypt(const std::string& password) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    EXPECT_NE(crypt_gensalt_rn("$5$", 1000, nullptr, 0, salt, sizeof salt), nullptr);
    // crypt_data is large, so it lives on the heap, and make_unique zeroes it as crypt_r needs
    // before first use. The result points into it and is copied into the returned string before it
    // is freed.
    auto data = std::make_unique<crypt_data>();
    return crypt_r(password.c_str(), salt, data.get());
}

std::string WriterAuthorization(const std::string& credentials) {
    // Base64 gives 4 characters for every 3 bytes begun, and EVP_EncodeBlock adds a NUL: the 6
    // bytes of "ops:pw" need 4 * (8 / 3) + 1 = 9.
    std::string encoded(4 * ((credentials.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                       reinterpret_cast<const unsigned char*>(credentials.data()),
                                       static_cast<int>(credentials.size()));
    // The returned length leaves out the NUL, so this cuts it off; otherwise it would end up
    // inside the header.
    encoded.resize(static_cast<std::size_t>(length));
    return "Authorization: Basic " + encoded + "\r\n";
}

// The parse result is not checked: an empty text leaves a null value, whose members read as empty
// strings or size 0, so a polling caller simply tries again.
Json::Value AuditJsonOf(const std::string& text) {
    Json::Value json;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    reader->parse(text.data(), text.data() + text.size(), &json, &errors);
    return json;
}

HttpAnswer PostWriteRequest(int port, const std::string& credentials, const std::string& body) {
    RawConnection connection(port);
    connection.Send(
        "POST /api/device/101/write HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/json\r\nConnection: close\r\n" +
        WriterAuthorization(credentials) + "Content-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body);
    return connection.Read(seconds(10));
}

TEST(HttpWrite, AnOperatorsWriteGoesOnTheLineAndAViewersNever) {
    TempDir dir;
    WriteText(dir / "users", "ops:" + WriterShaCrypt("pw") +
                                 ":operator\neve:" + WriterShaCrypt("pw") + ":viewer\n");
    // Port 0 lets the system choose a free port, which is read back from the host's stderr. The
    // allowed range of 0 to 3 makes 3 the highest value accepted and 7 one outside it.
    WriteText(dir / "site.yaml",
              "http:\n  port: 0\n  usersFile: users\n"
              "lines:\n  - port: simulate\n    devices:\n"
              "      - plugin: " +
                  std::string(QK_PLUGIN_PATH) +
                  "\n        slave: 1\n        dataId: 101\n"
                  "writes:\n  allow:\n"
                  "    - {device: 101, register: 4097, min: 0, max: 3}\n");
    ChildProcess host({QK_DRVHOST_PATH, "--site", dir / "site.yaml", "--history", dir / "h.db"},
                      dir / "host.out", dir / "host.err");
    int port = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            port = ServingPort(ReadText(dir / "host.err")).value_or(0);
            return port != 0;
        },
        seconds(20)))
        << ReadText(dir / "host.err");
    const std::string viewer = WriterAuthorization("eve:pw");

    // The same register and value are accepted from ops further down, so this refusal turns on the
    // user and not on the write.
    const HttpAnswer refused =
        PostWriteRequest(port, "eve:pw", R"({"id":"v1","register":4097,"values":[3]})");
    EXPECT_EQ(refused.status, 403) << refused.body;
    // A value out of range is settled at once, hence 200 with a final outcome and not 202 with a
    // pending one.
    const HttpAnswer outside =
        PostWriteRequest(port, "ops:pw", R"({"id":"o1","register":4097,"values":[7]})");
    EXPECT_EQ(outside.status, 200) << outside.body;
    EXPECT_NE(outside.body.find(R"("outcome":"refused")"), std::string::npos) << outside.body;

    // The breaker as the device's cycles show it, before the write and after.
    const char kBreaker[] = "A路进线总开关状态";
    // Gives an empty string when the document is not served or lacks the key, which the waits
    // below take as not yet.
    const auto breaker = [&] {
        const HttpAnswer document =
            HttpGet(port, "/api/device/101/document", seconds(5), {}, viewer);
        return document.status == 200 ? AuditJsonOf(document.body)[kBreaker].asString()
                                      : std::string();
    };
    std::string before;
    ASSERT_TRUE(WaitUntil(
        [&] {
            before = breaker();
            return !before.empty();
        },
        seconds(10)));
    // Were the breaker already in this state, the check after the write would pass without any
    // write.
    EXPECT_NE(before, "分闸");

    const HttpAnswer taken =
        PostWriteRequest(port, "ops:pw", R"({"id":"w1","register":4097,"values":[3]})");
    EXPECT_EQ(taken.status, 202) << taken.body;
    // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the body open.
    EXPECT_EQ(taken.body.rfind(R"({"id":"w1","outcome":"pending")", 0), 0u) << taken.body;
    HttpAnswer answer;
    ASSERT_TRUE(WaitUntil(
        [&] {
            answer = HttpGet(port, "/api/writes/w1", seconds(5), {}, viewer);
            return answer.status == 200 && answer.body.find("pending") == std::string::npos;
        },
        seconds(10)))
        << answer.status << " " << answer.body;
    EXPECT_EQ(answer.body.rfind(R"({"id":"w1","outcome":"acknowledged")", 0), 0u) << answer.body;
    // The document follows the polling cycles, so the new state may show later than the
    // acknowledgement.
    EXPECT_TRUE(WaitUntil([&] { return breaker() == "分闸"; }, seconds(10))) << breaker();
    EXPECT_EQ(HttpGet(port, "/api/writes/v1", seconds(5), {}, viewer).status, 404);

    // The audit holds the operator's two requests, newest first, the
    // outcome from the commit after the write; the viewer's never reached it.
    Json::Value rows;
    HttpAnswer audit;
    EXPECT_TRUE(WaitUntil(
        [&] {
            audit = HttpGet(port, "/api/writes", seconds(5), {}, viewer);
            rows = AuditJsonOf(audit.body)["writes"];
            // The size is tested first, so rows[0] is looked up only when both rows are there.
            return audit.status == 200 && rows.size() == 2 &&
                   rows[0]["outcome"].asString() != "pending";
        },
        seconds(10)))
        << audit.body;
    ASSERT_EQ(rows.size(), 2u) << audit.body;
    EXPECT_EQ(rows[0]["id"].asString(), "w1");
    EXPECT_EQ(rows[0]["outcome"].asString(), "acknowledged");
    EXPECT_EQ(rows[0]["channel"].asString(), "http");
    EXPECT_EQ(rows[0]["user"].asString(), "ops");
    EXPECT_EQ(rows[1]["id"].asString(), "o1");
    EXPECT_EQ(rows[1]["outcome"].asString(), "refused");
    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(seconds(20)), 0) << ReadText(dir / "host.err");
}

}  // namespace
}  // namespace e2e
