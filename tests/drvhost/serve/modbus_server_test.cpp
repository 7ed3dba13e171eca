// The Modbus server over loopback sockets, turned by the test on a clock it
// sets: requests split or run together, the connection cap, the idle timeout
// and a client that is not speaking Modbus.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/e2e_support.h"
#include "tests/support/fake_line.h"
#include "tools/drvhost/serve/modbus_server.h"

namespace e2e {
namespace {

using drvhost::ModbusServer;

// A client socket connected to the server's port on loopback.
class Client {
public:
    // On loopback the kernel finishes the handshake as soon as the listener's queue has room,
    // before the server accepts, so the same thread can build a client first and turn the server
    // afterwards.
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
    void Send(const std::vector<unsigned char>& bytes) {
        // MSG_NOSIGNAL makes a send on a connection the server has closed fail this assertion
        // instead of raising SIGPIPE, which would end the whole test program. A failed ASSERT here
        // leaves only Send, not the test that called it.
        ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // What has come, without waiting; `closed` once the server has closed.
    std::vector<unsigned char> Received(bool* closed = nullptr) {
        std::vector<unsigned char> got;
        unsigned char chunk[512];
        while (true) {
            const ssize_t n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                got.insert(got.end(), chunk, chunk + n);
                continue;
            }
            // recv gives 0 at the peer's orderly close and -1 when nothing is waiting, so `closed`
            // is written on every call and goes back to false while the connection is open.
            if (closed != nullptr) *closed = n == 0;
            return got;
        }
    }

private:
    int fd_;
    bool connected_ = false;
};

// Serves one board as unit 5 with two known registers, and moves only when a test calls Turn or
// sets the clock.
class ModbusServerTest : public ::testing::Test {
protected:
    ModbusServerTest() {
        auto image = std::make_shared<drvhost::RegisterImage>();
        // 4245 is 0x1095, the start address in kRead; the two words go out high byte first, as 01
        // 23 04 56 in kReply.
        image->words[4245] = 0x0123;
        image->words[4246] = 0x0456;
        board_.Publish(image);
        drvhost::ModbusServerSettings settings;
        settings.enabled = true;
        settings.idleSeconds = 10;
        server_ = std::make_unique<ModbusServer>(
            settings, std::map<int, const drvhost::RegisterBoard*>{{5, &board_}}, clock_);
        // No port is set above, so the one in use is read back from the server's address, as the
        // digits after its last colon.
        port_ = std::stoi(server_->Address().substr(server_->Address().rfind(':') + 1));
    }

    // Turns the server until `done` holds, a few hundred turns at most; each
    // turn returns as soon as a socket has something.
    template <typename Done>
    bool TurnUntil(Done done) {
        // `done` is asked before each turn and once more after the last, so what the 400th turn
        // brings about still counts.
        for (int turn = 0; turn < 400; ++turn) {
            if (done()) return true;
            server_->Turn(5);
        }
        return done();
    }

    // The server is built with the clock and a pointer to the board; members are destroyed in
    // reverse order, so both must stay declared before server_ to outlive it.
    FakeClock clock_;
    drvhost::RegisterBoard board_;
    std::unique_ptr<ModbusServer> server_;
    int port_ = 0;
};

// Transaction 7, protocol 0, length 6, unit 5, function 3, start 0x1095, count 2. The reply's
// length of 7 covers unit, function, byte count and four data bytes.
const char* const kRead = "00 07 00 00 00 06 05 03 10 95 00 02";
const char* const kReply = "00 07 00 00 00 07 05 03 04 01 23 04 56";

TEST_F(ModbusServerTest, ARequestInPiecesIsAnsweredOnceWholeAndTwoTogetherEachInTurn) {
    EXPECT_EQ(server_->Address().substr(0, 10), "127.0.0.1:");
    Client client(port_);
    ASSERT_TRUE(client.Connected());
    const auto request = FromHex(kRead);
    // Five bytes stop halfway through the two-byte length field, so the server cannot yet know how
    // long the request is.
    client.Send({request.begin(), request.begin() + 5});
    ASSERT_TRUE(TurnUntil([&] { return server_->Connections() == 1; }));
    // One connection counted shows only that the client was accepted; these turns give the server
    // time to read the fragment, so that the silence checked next means something.
    for (int turn = 0; turn < 5; ++turn) server_->Turn(5);
    EXPECT_TRUE(client.Received().empty());
    client.Send({request.begin() + 5, request.end()});
    std::vector<unsigned char> got;
    ASSERT_TRUE(TurnUntil([&] {
        const auto more = client.Received();
        got.insert(got.end(), more.begin(), more.end());
        return !got.empty();
    }));
    EXPECT_EQ(got, FromHex(kReply));

    auto two = FromHex(kRead);
    // Unit 9 is not in the server's map, so its answer is an exception: function 3 with the high
    // bit set (0x83) and code 0x0a. Transaction 8 tells it apart from the first reply.
    const auto second = FromHex("00 08 00 00 00 06 09 03 10 95 00 01");
    two.insert(two.end(), second.begin(), second.end());
    client.Send(two);
    got.clear();
    const auto expected = [] {
        auto both = FromHex(kReply);
        const auto unknown = FromHex("00 08 00 00 00 03 09 83 0a");
        both.insert(both.end(), unknown.begin(), unknown.end());
        return both;
    }();
    ASSERT_TRUE(TurnUntil([&] {
        const auto more = client.Received();
        got.insert(got.end(), more.begin(), more.end());
        // The replies are 13 and 9 bytes and may arrive in separate reads, so they are gathered
        // until 22 are there; any surplus read would fail the comparison.
        return got.size() >= expected.size();
    }));
    EXPECT_EQ(got, expected);
}

TEST_F(ModbusServerTest, AtMostThirtyTwoClientsAndTheOneOverIsClosed) {
    std::vector<std::unique_ptr<Client>> clients;
    for (int k = 0; k < ModbusServer::kMostConnections; ++k) {
        clients.push_back(std::make_unique<Client>(port_));
        // A turn after each connect lets the server accept clients as they come, rather than
        // leaving them all in the listen queue.
        server_->Turn(0);
    }
    ASSERT_TRUE(TurnUntil([&] {
        return server_->Connections() == static_cast<std::size_t>(ModbusServer::kMostConnections);
    }));
    // The cap is known to be reached before this client connects, so it is surely the one over.
    // Its connect may still succeed in the kernel, so the refusal is looked for as an end of
    // stream.
    Client over(port_);
    bool closed = false;
    ASSERT_TRUE(TurnUntil([&] {
        over.Received(&closed);
        return closed;
    }));
    EXPECT_EQ(server_->Connections(), static_cast<std::size_t>(ModbusServer::kMostConnections));
    // The others are still answered.
    clients.back()->Send(FromHex(kRead));
    std::vector<unsigned char> got;
    ASSERT_TRUE(TurnUntil([&] {
        got = clients.back()->Received();
        return !got.empty();
    }));
    EXPECT_EQ(got, FromHex(kReply));
}

TEST_F(ModbusServerTest, AClientSilentForTheIdleTimeoutIsClosedAndOneThatSpeaksIsKept) {
    Client quiet(port_);
    Client talking(port_);
    ASSERT_TRUE(TurnUntil([&] { return server_->Connections() == 2; }));
    // At 6 s both are within the 10 s timeout. Waiting for the reply before moving the clock again
    // makes sure the request was read at 6 s.
    clock_.now += std::chrono::seconds(6);
    talking.Send(FromHex(kRead));
    ASSERT_TRUE(TurnUntil([&] { return !talking.Received().empty(); }));
    // At 11 s the quiet client has been silent for 11 s, past the limit, and the talking one for
    // only 5 s.
    clock_.now += std::chrono::seconds(5);
    server_->Turn(0);
    bool closed = false;
    ASSERT_TRUE(TurnUntil([&] {
        quiet.Received(&closed);
        return closed;
    }));
    EXPECT_EQ(server_->Connections(), 1u);
    // `closed` is still true from the quiet client; this call sets it anew for the talking one.
    talking.Received(&closed);
    EXPECT_FALSE(closed);
}

TEST_F(ModbusServerTest, AFrameThatIsNotModbusEndsItsConnection) {
    const char* const kFrames[] = {
        "00 01 00 01 00 06 05 03 10 95 00 01",  // another protocol
        "00 01 00 00 01 00 05 03 10 95 00 01",  // longer than any Modbus frame
        "00 01 00 00 00 01 05 03 10 95 00 01",  // no function code
    };
    // Each frame needs its own client because the server ends the connection. The second frame's
    // length is 0x0100, or 256, above the 254 that a unit byte and the largest 253-byte PDU make;
    // the third's length of 1 covers the unit alone.
    for (const char* frame : kFrames) {
        Client client(port_);
        client.Send(FromHex(frame));
        bool closed = false;
        ASSERT_TRUE(TurnUntil([&] {
            // Checked on every pass, so an exception reply sent before the close fails the test
            // too.
            EXPECT_TRUE(client.Received(&closed).empty()) << frame;
            return closed;
        })) << frame;
    }
    EXPECT_TRUE(TurnUntil([&] { return server_->Connections() == 0; }));
}

}  // namespace
}  // namespace e2e
