// drvhost's line over a TCP connection to a server the test plays on the
// loopback: RTU frames passed on as a serial server does, Modbus TCP framing
// to a gateway, and a connection that is refused, dropped or half-open.
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fake_line.h"
#include "tests/support/tcp_peer.h"
#include "tools/drvhost/line/open_line.h"

namespace e2e {
namespace server_line {
namespace {

using drvhost::ModbusRequest;
using test_support::TcpPeer;

constexpr std::size_t kReadRequest = 8;  // an RTU "read N count M"
constexpr std::size_t kMbapRead = 12;    // the same as a Modbus TCP frame

ModbusRequest ReadOne(std::uint8_t slave = 1) {
    ModbusRequest request{ModbusRequest::Kind::ReadHolding, 0, 1, {}};
    request.slave = slave;
    return request;
}

// The RTU reply of `slave` to "read 0 count 1" with `value`.
std::vector<unsigned char> Answer(int value, std::uint8_t slave = 1) {
    std::vector<unsigned char> frame{slave, 3, 2};
    FakeLine::PutWord(frame, value);
    FakeLine::Seal(frame);
    return frame;
}

drvhost::LineSettings Settings(const std::string& port, int timeoutMs = 200) {
    drvhost::LineSettings settings{port, 9600, 'N', timeoutMs};
    settings.silenceSeconds = 0.001;
    return settings;
}

std::unique_ptr<drvhost::RtuLine> Open(const drvhost::LineSettings& settings,
                                       drvhost::Clock& clock) {
    return drvhost::OpenModbusLine(settings, clock, nullptr);
}

// The line's error, or an empty text with the reply in `reply`.
std::string Outcome(drvhost::RtuLine& line, const ModbusRequest& request,
                    std::vector<unsigned char>& reply) {
    std::string error;
    return line.Exchange(request, reply, error) ? std::string() : error;
}

TEST(ServerLine, RtuFramesGoOverTheConnectionAsOnAWire) {
    TcpPeer peer;
    ASSERT_NE(peer.Port(), 0);
    FakeClock clock;
    const auto line = Open(Settings(peer.Url()), clock);
    EXPECT_FALSE(line->Waiting());
    ASSERT_TRUE(peer.Accept());
    std::vector<unsigned char> reply;
    std::thread slave([&] {
        const auto request = peer.Take(kReadRequest);
        EXPECT_EQ(request, (std::vector<unsigned char>{1, 3, 0, 0, 0, 1, 0x84, 0x0A}));
        peer.Send(Answer(42));
    });
    EXPECT_EQ(Outcome(*line, ReadOne(), reply), "");
    slave.join();
    EXPECT_EQ(reply, Answer(42));
    EXPECT_EQ(line->Wire().exchanges, 1u);
}

// The server drops the connection while a request waits for its reply: the
// exchange fails, the line waits for the connection, and the next exchange
// connects anew and is answered.
TEST(ServerLine, ADroppedConnectionIsMadeAnewForTheNextExchange) {
    TcpPeer peer;
    ASSERT_NE(peer.Port(), 0);
    FakeClock clock;
    const auto line = Open(Settings(peer.Url()), clock);
    ASSERT_TRUE(peer.Accept());
    std::vector<unsigned char> reply;
    std::thread dropping([&] {
        EXPECT_EQ(peer.Take(kReadRequest).size(), kReadRequest);
        peer.Drop();
    });
    EXPECT_EQ(Outcome(*line, ReadOne(), reply), "receive failed: the server closed the connection");
    dropping.join();
    EXPECT_TRUE(line->Waiting());

    std::thread answering([&] {
        ASSERT_TRUE(peer.Accept());
        EXPECT_EQ(peer.Take(kReadRequest).size(), kReadRequest);
        peer.Send(Answer(7));
    });
    EXPECT_EQ(Outcome(*line, ReadOne(), reply), "");
    answering.join();
    EXPECT_EQ(reply, Answer(7));
    EXPECT_FALSE(line->Waiting());
    EXPECT_EQ(peer.Accepted(), 2);
}

// A server that accepts each connection and closes it at once (one that
// serves another client only, say): each exchange fails, and while the line
// waits for the server its fault says why, the second time as a close right
// after connecting.
TEST(ServerLine, AServerThatClosesAtOnceLeavesTheReasonAsThePortFault) {
    TcpPeer peer;
    ASSERT_NE(peer.Port(), 0);
    std::atomic<bool> done{false};
    std::thread closing([&] {
        while (!done) {
            if (peer.Knocking(20) && peer.Accept()) peer.Drop();
        }
    });
    FakeClock clock;
    const auto line = Open(Settings(peer.Url(), 2000), clock);
    EXPECT_FALSE(line->Waiting());
    std::vector<unsigned char> reply;
    for (const bool again : {false, true}) {
        const std::string error = Outcome(*line, ReadOne(), reply);
        const bool failed =
            error.rfind("receive failed: ", 0) == 0 || error.rfind("send failed: ", 0) == 0;
        EXPECT_TRUE(failed) << error;
        EXPECT_EQ(error.find("right after connecting") != std::string::npos, again) << error;
        EXPECT_TRUE(line->Waiting());
        EXPECT_EQ(line->OpenFailure(), error);
    }
    done = true;
    closing.join();
}

// A server that is not up at start is waited for with the backoff of a port
// that went away (1 s, then 2 s), and polled once it is up.
TEST(ServerLine, AServerDownAtStartIsWaitedForWithTheReopenBackoff) {
    int port = 0;
    {
        const TcpPeer probe;  // a free port, closed again
        port = probe.Port();
    }
    ASSERT_NE(port, 0);
    const std::string url = "tcp://127.0.0.1:" + std::to_string(port);
    FakeClock clock;
    auto settings = Settings(url);
    settings.reopenFirstSeconds = 1;
    settings.reopenLimitSeconds = 2;
    const auto line = Open(settings, clock);
    EXPECT_TRUE(line->Waiting());
    EXPECT_EQ(line->OpenFailure(), "Connection refused");

    // Never connected: it is connected to, not reconnected to.
    const std::string refused = "cannot connect to server " + url + ": Connection refused";
    std::unique_ptr<TcpPeer> peer;
    const struct {
        int millis;  // the clock, from the start
        bool up;     // whether the server is up
        const char* outcome;
    } kSteps[] = {
        {0, false, ""},      // tried: next at 1 s
        {500, true, ""},     // up, but not tried before 1 s
        {1000, true, "ok"},  // tried and connected
    };
    std::vector<unsigned char> reply;
    const auto start = clock.now;
    for (const auto& step : kSteps) {
        clock.now = start + std::chrono::milliseconds(step.millis);
        if (step.up && !peer) {
            peer = std::make_unique<TcpPeer>(port);
            ASSERT_EQ(peer->Port(), port);
        }
        if (std::string(step.outcome) != "ok") {
            EXPECT_EQ(Outcome(*line, ReadOne(), reply), refused) << "at " << step.millis;
            EXPECT_TRUE(line->Waiting());
            continue;
        }
        std::thread answering([&] {
            ASSERT_TRUE(peer->Accept());
            EXPECT_EQ(peer->Take(kReadRequest).size(), kReadRequest);
            peer->Send(Answer(9));
        });
        EXPECT_EQ(Outcome(*line, ReadOne(), reply), "") << "at " << step.millis;
        answering.join();
        EXPECT_FALSE(line->Waiting());
    }
}

// A server that takes requests and never answers costs one timeout per
// exchange. When the timeouts in a row reach the half-open count with at
// least two slaves among them, the connection is made anew; timeouts of one
// slave alone are a silent slave, not a dead connection.
TEST(ServerLine, TimeoutsAcrossSlavesMakeTheConnectionAnew) {
    static_assert(drvhost::RtuLine::kHalfOpenTimeouts == 3, "the cases count three");
    const struct {
        const char* what;
        std::vector<std::uint8_t> slaves;  // asked in turn, none answering
        int connections;                   // the server saw, the first included
    } kCases[] = {
        {"one slave, many timeouts", {1, 1, 1, 1, 1}, 1},
        {"two slaves, two timeouts", {1, 2}, 1},
        {"two slaves, three timeouts", {1, 2, 1}, 2},
        {"three timeouts of one slave, then another", {1, 1, 1, 2}, 2},
    };
    for (const auto& c : kCases) {
        TcpPeer peer;
        ASSERT_NE(peer.Port(), 0);
        FakeClock clock;
        const auto line = Open(Settings(peer.Url(), 50), clock);
        std::vector<unsigned char> reply;
        for (const std::uint8_t slave : c.slaves) {
            EXPECT_EQ(Outcome(*line, ReadOne(slave), reply), "timeout") << c.what;
        }
        // A reconnect happens before the next request: make one.
        if (line->Waiting()) {
            EXPECT_NE(line->OpenFailure().find("taken for half-open"), std::string::npos) << c.what;
            EXPECT_EQ(Outcome(*line, ReadOne(), reply), "timeout") << c.what;
        }
        int connections = 0;
        while (peer.Knocking(100)) {
            ASSERT_TRUE(peer.Accept());
            ++connections;
        }
        EXPECT_EQ(connections, c.connections) << c.what;
    }
}

// The Modbus TCP request for "read 0 count 1" of `unit` in `transaction`.
std::vector<unsigned char> MbapRead(std::uint16_t transaction, std::uint8_t unit) {
    return {static_cast<unsigned char>(transaction >> 8),
            static_cast<unsigned char>(transaction & 0xFF),
            0,
            0,
            0,
            6,
            unit,
            3,
            0,
            0,
            0,
            1};
}

// The gateway's reply: a transaction, a unit and the register's value.
std::vector<unsigned char> MbapAnswer(std::uint16_t transaction, std::uint8_t unit, int value) {
    std::vector<unsigned char> frame{static_cast<unsigned char>(transaction >> 8),
                                     static_cast<unsigned char>(transaction & 0xFF),
                                     0,
                                     0,
                                     0,
                                     5,
                                     unit,
                                     3,
                                     2};
    FakeLine::PutWord(frame, value);
    return frame;
}

// A gateway's replies: the one of this transaction and unit is handed up
// as the slave's RTU frame with its CRC; a reply of another transaction or
// unit, or another protocol, is dropped as a frame of another exchange.
TEST(GatewayLine, RepliesAreMatchedByTransactionAndUnit) {
    std::vector<unsigned char> otherProtocol = MbapAnswer(1, 5, 1);
    otherProtocol[3] = 1;
    const struct {
        const char* what;
        std::vector<std::vector<unsigned char>> sent;  // by the gateway, in order
        std::string outcome;
        unsigned long dropped;
    } kCases[] = {
        {"the answer", {MbapAnswer(1, 5, 300)}, "", 0},
        {"another transaction first", {MbapAnswer(9, 5, 1), MbapAnswer(1, 5, 300)}, "", 1},
        {"another unit first", {MbapAnswer(1, 6, 1), MbapAnswer(1, 5, 300)}, "", 1},
        {"another protocol first", {otherProtocol, MbapAnswer(1, 5, 300)}, "", 1},
        {"only another transaction", {MbapAnswer(2, 5, 300)}, "timeout", 1},
    };
    for (const auto& c : kCases) {
        TcpPeer peer;
        ASSERT_NE(peer.Port(), 0);
        FakeClock clock;
        const auto line = Open(Settings(peer.Url("modbus-tcp")), clock);
        ASSERT_TRUE(peer.Accept());
        std::vector<unsigned char> reply;
        std::thread gateway([&] {
            EXPECT_EQ(peer.Take(kMbapRead), MbapRead(1, 5)) << c.what;
            std::vector<unsigned char> bytes;
            for (const auto& frame : c.sent) bytes.insert(bytes.end(), frame.begin(), frame.end());
            peer.Send(bytes);
        });
        EXPECT_EQ(Outcome(*line, ReadOne(5), reply), c.outcome) << c.what;
        gateway.join();
        if (c.outcome.empty()) {
            EXPECT_EQ(reply, Answer(300, 5)) << c.what;
        }
        EXPECT_EQ(line->Wire().dropped, c.dropped) << c.what;
    }
}

// Each request has a transaction of its own, so a late answer to the one
// before cannot pass for the next one's.
TEST(GatewayLine, EachRequestHasItsOwnTransaction) {
    TcpPeer peer;
    ASSERT_NE(peer.Port(), 0);
    FakeClock clock;
    const auto line = Open(Settings(peer.Url("modbus-tcp")), clock);
    ASSERT_TRUE(peer.Accept());
    std::vector<unsigned char> reply;
    std::thread silent([&] { EXPECT_EQ(peer.Take(kMbapRead), MbapRead(1, 2)); });
    EXPECT_EQ(Outcome(*line, ReadOne(2), reply), "timeout");
    silent.join();
    std::thread late([&] {
        EXPECT_EQ(peer.Take(kMbapRead), MbapRead(2, 2));
        std::vector<unsigned char> bytes = MbapAnswer(1, 2, 11);
        const auto answer = MbapAnswer(2, 2, 22);
        bytes.insert(bytes.end(), answer.begin(), answer.end());
        peer.Send(bytes);
    });
    EXPECT_EQ(Outcome(*line, ReadOne(2), reply), "");
    late.join();
    EXPECT_EQ(reply, Answer(22, 2));
}

}  // namespace
}  // namespace server_line
}  // namespace e2e
