// Writes through the Modbus server, over loopback sockets on a clock the
// test sets, to writes the test plays: a client not allowed to write is
// refused with exception 1 and its request goes to the writes refused (to be
// audited, never written); an allowed write's reply waits for its outcome
// while other connections are answered, and each outcome gives its reply.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/drvhost/writes/desk_fixture.h"
#include "tests/drvhost/writes/fake_write_port.h"
#include "tests/support/e2e_support.h"
#include "tests/support/fake_line.h"
#include "tools/drvhost/serve/modbus_server.h"

namespace e2e {
namespace {

using drvhost::FakeWritePort;
using drvhost::ModbusServer;

// A client socket connected to the server's port on loopback.
class Client {
public:
    explicit Client(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Connected() const { return connected_; }
    void Send(const std::string& hex) {
        const std::vector<unsigned char> bytes = FromHex(hex);
        ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Adds what has come, without waiting, to `got`.
    void Take() {
        unsigned char chunk[512];
        ssize_t n = 0;
        while ((n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT)) > 0) {
            got.insert(got.end(), chunk, chunk + n);
        }
    }
    std::vector<unsigned char> got;

private:
    int fd_;
    bool connected_ = false;
};

const char* const kRead = "00 07 00 00 00 06 05 03 10 95 00 02";
const char* const kReadReply = "00 07 00 00 00 07 05 03 04 01 23 04 56";
// Register 4245 (0x1095) set to 500, by function 6 and by function 16.
const char* const kWriteOne = "00 21 00 00 00 06 05 06 10 95 01 f4";
const char* const kWriteOneReply = "00 21 00 00 00 06 05 06 10 95 01 f4";
const char* const kWriteTwo = "00 22 00 00 00 0b 05 10 10 95 00 02 04 01 f4 00 07";
const char* const kWriteTwoReply = "00 22 00 00 00 06 05 10 10 95 00 02";

class ModbusServerWrites : public ::testing::Test {
protected:
    void Open(bool writes, std::vector<std::string> writers) {
        auto image = std::make_shared<drvhost::RegisterImage>();
        image->words[4245] = 0x0123;
        image->words[4246] = 0x0456;
        board_.Publish(image);
        drvhost::ModbusServerSettings settings;
        settings.enabled = true;
        settings.idleSeconds = 10;
        settings.writes = writes;
        settings.writers = std::move(writers);
        server_ = std::make_unique<ModbusServer>(
            settings, std::map<int, const drvhost::RegisterBoard*>{{5, &board_}}, clock_);
        server_->ServeWrites(port_.Port(), {{5, "bay1-pdu"}});
        tcp_ = std::stoi(server_->Address().substr(server_->Address().rfind(':') + 1));
    }

    // Turns the server until `done` holds, a few hundred turns at most.
    template <typename Done>
    bool TurnUntil(Done done) {
        for (int turn = 0; turn < 400; ++turn) {
            if (done()) return true;
            server_->Turn(5);
        }
        return done();
    }
    // Turns until `client` has `count` bytes.
    bool Until(Client& client, std::size_t count) {
        return TurnUntil([&] {
            client.Take();
            return client.got.size() >= count;
        });
    }

    FakeClock clock_;
    drvhost::RegisterBoard board_;
    FakeWritePort port_;
    std::unique_ptr<ModbusServer> server_;
    int tcp_ = 0;
};

TEST_F(ModbusServerWrites, AClientNotAllowedGetsExceptionOneAndItsRequestIsRefused) {
    const struct {
        bool writes;
        std::vector<std::string> writers;
        const char* request;
        const char* reply;
        const char* refusal;
    } kCases[] = {
        {false, {}, kWriteOne, "00 21 00 00 00 03 05 86 01", "the Modbus server takes no writes"},
        {true,
         {"192.0.2.7"},
         kWriteOne,
         "00 21 00 00 00 03 05 86 01",
         "client 127.0.0.1 is not allowed to write"},
        {true,
         {"192.0.2.7", "::1"},
         kWriteTwo,
         "00 22 00 00 00 03 05 90 01",
         "client 127.0.0.1 is not allowed to write"},
    };
    for (const auto& c : kCases) {
        Open(c.writes, c.writers);
        // The writes refuse what the channel refused, as the real ones do.
        port_.answer = [](const drvhost::WriteAsk& ask) {
            return drvhost::AnswerOf(ask.id, ask.refusal.empty() ? "pending" : "refused");
        };
        Client client(tcp_);
        ASSERT_TRUE(client.Connected());
        client.Send(c.request);
        ASSERT_TRUE(Until(client, 9)) << c.request;
        EXPECT_EQ(client.got, FromHex(c.reply)) << c.request;
        ASSERT_EQ(port_.Submitted(), 1u) << c.request;
        const drvhost::WriteAsk ask = port_.asks.front();
        EXPECT_EQ(ask.refusal, c.refusal);
        EXPECT_EQ(ask.channel, "modbus");
        EXPECT_EQ(ask.user, "127.0.0.1");
        EXPECT_EQ(ask.device, "bay1-pdu");
        EXPECT_EQ(ask.reg, 4245);
        port_.asks.clear();
        server_.reset();
    }
}

TEST_F(ModbusServerWrites, AMalformedWriteOrAnUnknownUnitIsAnsweredWithoutTheWrites) {
    Open(true, {"127.0.0.1"});
    Client client(tcp_);
    // Function 16 whose byte count is not twice its count; one of 124
    // registers; a write to unit 9.
    client.Send("00 01 00 00 00 0b 05 10 10 95 00 02 03 01 f4 00 07");
    ASSERT_TRUE(Until(client, 9));
    client.Send("00 02 00 00 00 08 05 10 10 95 00 7c 00 00");
    ASSERT_TRUE(Until(client, 18));
    client.Send("00 03 00 00 00 06 09 06 10 95 01 f4");
    ASSERT_TRUE(Until(client, 27));
    EXPECT_EQ(client.got, FromHex("00 01 00 00 00 03 05 90 03"
                                  "00 02 00 00 00 03 05 90 03"
                                  "00 03 00 00 00 03 09 86 0a"));
    EXPECT_EQ(port_.Submitted(), 0u);
}

TEST_F(ModbusServerWrites, AnAllowedWriteIsHeldWhileOthersAreAnsweredThenRepliedOnItsOutcome) {
    const struct {
        const char* request;
        const char* outcome;
        const char* reply;
        std::vector<std::uint16_t> values;
    } kCases[] = {
        {kWriteOne, "acknowledged", kWriteOneReply, {500}},
        {kWriteTwo, "acknowledged", kWriteTwoReply, {500, 7}},
        {kWriteOne, "failed", "00 21 00 00 00 03 05 86 04", {500}},
        {kWriteTwo, "timeout", "00 22 00 00 00 03 05 90 0b", {500, 7}},
        {kWriteOne, "unknown", "00 21 00 00 00 03 05 86 04", {500}},
    };
    for (const auto& c : kCases) {
        Open(true, {"::1", "127.0.0.1"});
        Client writer(tcp_);
        Client reader(tcp_);
        ASSERT_TRUE(TurnUntil([&] { return server_->Connections() == 2; }));
        // The writer's read behind its write is answered after the write.
        writer.Send(std::string(c.request) + " " + kRead);
        ASSERT_TRUE(TurnUntil([&] { return port_.Submitted() == 1; })) << c.outcome;
        const drvhost::WriteAsk ask = port_.asks.front();
        EXPECT_EQ(ask.id, "modbus-127.0.0.1-1");
        EXPECT_EQ(ask.channel, "modbus");
        EXPECT_EQ(ask.user, "127.0.0.1");
        EXPECT_EQ(ask.device, "bay1-pdu");
        EXPECT_EQ(ask.reg, 4245);
        EXPECT_TRUE(ask.refusal.empty());
        EXPECT_EQ(ask.values, c.values);

        reader.Send(kRead);
        ASSERT_TRUE(Until(reader, 13));
        EXPECT_EQ(reader.got, FromHex(kReadReply));
        // Past the idle timeout, a connection that waits for its write stays.
        clock_.now += std::chrono::seconds(11);
        for (int turn = 0; turn < 5; ++turn) server_->Turn(1);
        writer.Take();
        EXPECT_TRUE(writer.got.empty()) << c.outcome;
        EXPECT_EQ(server_->Connections(), 1u);

        // Another request's outcome is not this one's; then this one's comes
        // from a thread of the line's.
        std::thread line([&] {
            server_->Settled(drvhost::AnswerOf("modbus-127.0.0.1-2", "acknowledged"));
            server_->Settled(drvhost::AnswerOf("broker-1", "failed"));
            server_->Settled(drvhost::AnswerOf(ask.id, c.outcome));
        });
        line.join();
        std::vector<unsigned char> expected = FromHex(c.reply);
        const std::vector<unsigned char> read = FromHex(kReadReply);
        expected.insert(expected.end(), read.begin(), read.end());
        ASSERT_TRUE(Until(writer, expected.size())) << c.outcome;
        EXPECT_EQ(writer.got, expected) << c.outcome;
        EXPECT_EQ(port_.Submitted(), 1u);
        port_.asks.clear();
        server_.reset();
    }
}

TEST_F(ModbusServerWrites, AFinalAnswerAtOnceIsRepliedAtOnce) {
    const struct {
        const char* outcome;
        const char* reply;
    } kCases[] = {
        {"refused", "00 21 00 00 00 03 05 86 01"},
        {"expired", "00 21 00 00 00 03 05 86 04"},
        {"acknowledged", kWriteOneReply},
    };
    for (const auto& c : kCases) {
        Open(true, {"127.0.0.1"});
        const std::string outcome = c.outcome;
        port_.answer = [outcome](const drvhost::WriteAsk& ask) {
            return drvhost::AnswerOf(ask.id, outcome);
        };
        Client client(tcp_);
        client.Send(kWriteOne);
        ASSERT_TRUE(Until(client, 9)) << c.outcome;
        for (int turn = 0; turn < 3; ++turn) server_->Turn(1);
        client.Take();
        EXPECT_EQ(client.got, FromHex(c.reply)) << c.outcome;
        server_.reset();
    }
}

// What the server hands over refused reaches the real writes: audited with
// its reason and the client, and never carried out on the line.
TEST(ModbusRefusedWrite, IsAuditedAndNeverWritten) {
    TempDir dir;
    drvhost::WriteSettings settings;
    settings.given = true;
    settings.allow.push_back({101, 4245, 1, {0}, {1000}, false, 5});
    Desk desk(dir / "history.db", settings, {{101, "bay1-pdu", 0, 0}});
    drvhost::WriteAsk ask;
    ask.id = "modbus-192.0.2.9-1";
    ask.channel = "modbus";
    ask.user = "192.0.2.9";
    ask.device = "bay1-pdu";
    ask.reg = 4245;
    ask.values = {500};
    ask.refusal = "client 192.0.2.9 is not allowed to write";
    const drvhost::WriteAnswer answer = desk.desk->Submit(ask);
    EXPECT_EQ(answer.outcome, "refused");
    EXPECT_EQ(answer.reason, ask.refusal);
    desk.Line();
    EXPECT_TRUE(desk.written.empty());
    const std::vector<drvhost::AuditRow> rows = desk.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].channel, "modbus");
    EXPECT_EQ(rows[0].user, "192.0.2.9");
    EXPECT_EQ(rows[0].device, "bay1-pdu");
    EXPECT_EQ(rows[0].outcome, "refused");
    EXPECT_EQ(rows[0].reason, ask.refusal);
    // The same write from an allowed client is carried out.
    ask.id = "modbus-127.0.0.1-2";
    ask.refusal.clear();
    EXPECT_EQ(desk.desk->Submit(ask).outcome, "pending");
    desk.Line();
    EXPECT_EQ(desk.written.size(), 1u);
}

}  // namespace
}  // namespace e2e
