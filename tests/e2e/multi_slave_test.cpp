// Several slaves on one line of qk52v-sim, with libmodbus as the master:
// each address answers with its own values and scenario, a silent one times
// out, and paced replies take as long as the line would.
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include <gtest/gtest.h>

#include "modbus_master.h"
#include "tests/support/e2e_support.h"
#include "tests/support/frames.h"
#include "tools/qk52v-sim/pseudo_terminal.h"
#include "tools/qk52v-sim/request_frames.h"
#include "tools/qk52v-sim/slave_line.h"
#include "tools/qk52v-sim/slave_server.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The outcomes the simulator logged for one slave, in order.
std::vector<std::string> Outcomes(const Simulator& simulator, int slave) {
    std::vector<std::string> outcomes;
    for (const Json::Value& entry : simulator.Log()) {
        if (entry["slave"] == slave) outcomes.push_back(entry["outcome"].asString());
    }
    return outcomes;
}

TEST(SeveralSlaves, EachAddressAnswersWithItsOwnValuesAndScenario) {
    TempDir dir;
    WriteText(dir / "two.json", R"({"4245": 222, "4097": 3})");
    WriteText(dir / "all.json", R"({"4246": 444})");
    Simulator simulator(dir, {"--slaves", "1-3,7", "--static", "--registers", dir / "all.json",
                              "--registers", "2=" + dir / "two.json"});
    EXPECT_NE(ReadText(dir / "sim.out").find("slaves 1, 2, 3, 7 ready"), std::string::npos);
    ModbusMaster master(simulator.Port(), 300);

    const int addresses[] = {1, 2, 3, 7};
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(addresses[n]);
        const auto serial = master.Read(addresses[n], 2, 2);
        ASSERT_TRUE(serial) << master.Error();
        EXPECT_EQ((*serial)[0], 0x0001);
        EXPECT_EQ((*serial)[1], 0x2345 + n);                    // the n-th slave listed
        const auto current = master.Read(addresses[n], 18, 2);  // feed A, phase A, × 100
        ASSERT_TRUE(current);
        EXPECT_EQ((*current)[1], 1200 + 300 * n);
        const bool own = addresses[n] == 2;
        EXPECT_EQ(ReadOne(master, addresses[n], 4245), own ? 222 : 250);
        EXPECT_EQ(ReadOne(master, addresses[n], 4097), own ? 3 : 0);
        EXPECT_EQ(ReadOne(master, addresses[n], 4246), own ? 513 : 444);  // 51.3 % live at second 0
    }
    // A write reaches only the slave it names.
    ASSERT_TRUE(master.Write(3, 4099, 1)) << master.Error();
    EXPECT_EQ(ReadOne(master, 3, 4099), 1);
    EXPECT_EQ(ReadOne(master, 1, 4099), 0);

    // A broadcast reaches every slave and is answered by none (so the master times out).
    EXPECT_FALSE(master.Write(0, 4100, 1));
    for (int address : addresses) EXPECT_EQ(ReadOne(master, address, 4100), 1) << address;

    EXPECT_EQ(ReadOne(master, 9, 0), -1);  // no such slave on the line
    EXPECT_EQ(Outcomes(simulator, 9), std::vector<std::string>{"other slave"});
    EXPECT_EQ(Outcomes(simulator, 7), std::vector<std::string>(6, "reply"));
    EXPECT_EQ(Outcomes(simulator, 0), std::vector<std::string>{"broadcast"});
}

TEST(SeveralSlaves, SilentSlaveTimesOutAndAScenarioSwitchesIt) {
    TempDir dir;
    const std::string two = dir / "two.json";
    const std::string three = dir / "three.json";
    WriteText(two, "{}");
    WriteText(three, "{}");
    Simulator simulator(dir, {"--slaves", "1-3", "--silent", "2", "--registers", "2=" + two,
                              "--registers", "3=" + three});
    ModbusMaster master(simulator.Port(), 300);

    EXPECT_EQ(ReadOne(master, 2, 4094), -1);
    EXPECT_EQ(master.Error(), "Connection timed out");
    EXPECT_EQ(ReadOne(master, 1, 4094), 0xBEEF) << master.Error();
    EXPECT_EQ(ReadOne(master, 3, 4094), 0xBEEF);
    EXPECT_EQ(Outcomes(simulator, 2), std::vector<std::string>{"silent"});

    // On SIGHUP each slave reads its own file again.
    WriteText(two, R"({"silent": false})");
    WriteText(three, R"({"silent": true})");
    simulator.Process().Signal(SIGHUP);
    EXPECT_TRUE(
        WaitUntil([&] { return ReadOne(master, 2, 4094) == 0xBEEF; }, std::chrono::seconds(5)));
    EXPECT_EQ(ReadOne(master, 3, 4094), -1);
    EXPECT_EQ(ReadOne(master, 1, 4094), 0xBEEF);

    // A file that no longer says so leaves the slave as the command line set it.
    WriteText(two, "{}");
    WriteText(three, "{}");
    simulator.Process().Signal(SIGHUP);
    EXPECT_TRUE(
        WaitUntil([&] { return ReadOne(master, 3, 4094) == 0xBEEF; }, std::chrono::seconds(5)));
    EXPECT_EQ(ReadOne(master, 2, 4094), -1);
}

struct Pace {
    const char* baud;
    const char* parity;
    const char* stopBits;
    int bitsPerCharacter;
};

void PrintTo(const Pace& p, std::ostream* out) {
    *out << p.baud << p.parity << p.stopBits;
}

class PacedReplies : public ::testing::TestWithParam<Pace> {};

// Reading 44 registers is 8 request and 93 reply characters on the line.
TEST_P(PacedReplies, AnExchangeTakesAtLeastTheWireTime) {
    TempDir dir;
    Simulator simulator(dir, {"--slaves", "1,2", "--pace", "--baud", GetParam().baud, "--parity",
                              GetParam().parity, "--stop-bits", GetParam().stopBits});
    ModbusMaster master(simulator.Port(), 2000);
    const double wireSeconds = 101.0 * GetParam().bitsPerCharacter / std::stod(GetParam().baud);
    for (int slave : {1, 2}) {
        const auto start = Clock::now();
        ASSERT_TRUE(master.Read(slave, 4, 44)) << master.Error();
        const std::chrono::duration<double> took = Clock::now() - start;
        EXPECT_GE(took.count(), wireSeconds) << "slave " << slave;
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, PacedReplies,
                         ::testing::Values(Pace{"9600", "N", "1", 10}, Pace{"9600", "E", "1", 11},
                                           Pace{"4800", "N", "2", 11}, Pace{"19200", "O", "2", 12}),
                         [](const ::testing::TestParamInfo<Pace>& info) {
                             return std::string(info.param.baud) + info.param.parity +
                                    info.param.stopBits;
                         });

TEST(LineCharacters, TakeTheirBitsAtTheLinesSpeed) {
    const struct {
        qk52v_sim::LineSettings line;
        long long nanoseconds;
    } cases[] = {
        {{9600, 'N', 1}, 1041666},  // 10 bits
        {{9600, 'E', 1}, 1145833},  // 11 bits
        {{9600, 'N', 2}, 1145833},  // 11 bits
        {{19200, 'O', 2}, 625000},  // 12 bits
        {{115200, 'N', 1}, 86805},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qk52v_sim::CharacterTime(c.line).count(), c.nanoseconds) << c.line.baud;
    }
}

// Requests reach the simulator back to back on a shared line: each one's end
// follows from its function code, whichever slave it is for.
TEST(RequestFrames, AreSplitByTheirFunctionsLengths) {
    const auto withCrc = [](std::vector<unsigned char> frame) {
        test_support::SealWithCrc(frame);
        return frame;
    };
    const std::vector<unsigned char> read = withCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x0A});
    EXPECT_EQ(read[6], 0xC5);  // the well-known CRC of this request
    EXPECT_EQ(read[7], 0xCD);
    const std::vector<std::vector<unsigned char>> frames = {
        read,
        withCrc({0x02, 0x10, 0x0F, 0xFF, 0x00, 0x02, 0x04, 0x00, 0x01, 0x00, 0x02}),
        withCrc({0x03, 0x06, 0x10, 0x01, 0x00, 0x03}),
        withCrc({0x04, 0x11}),                                         // no fixed shape
        withCrc({0x05, 0x17, 0, 1, 0, 1, 0, 2, 0, 1, 2, 0x12, 0x34}),  // read and write
    };
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    std::vector<unsigned char> line;
    for (const auto& frame : frames) line.insert(line.end(), frame.begin(), frame.end());
    std::vector<unsigned char> broken = read;
    broken[3] ^= 0x01;
    line.insert(line.end(), broken.begin(), broken.end());
    ASSERT_EQ(write(pipeFds[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));

    qk52v_sim::RequestReader reader(pipeFds[0]);
    unsigned char got[256];
    int length = 0;
    for (const auto& frame : frames) {
        ASSERT_EQ(reader.Next(got, length, std::chrono::milliseconds(100)),
                  qk52v_sim::ReadOutcome::kFrame);
        EXPECT_EQ(std::vector<unsigned char>(got, got + length), frame);
    }
    EXPECT_EQ(reader.Next(got, length, std::chrono::milliseconds(100)),
              qk52v_sim::ReadOutcome::kBadCrc);
    EXPECT_EQ(length, 8);
    EXPECT_EQ(reader.Next(got, length, std::chrono::milliseconds(10)),
              qk52v_sim::ReadOutcome::kNothing);
    close(pipeFds[0]);
    close(pipeFds[1]);
}

// The reply the simulator's server sends to one request, served in this
// process over a socket pair.
std::vector<unsigned char> ServedReply(const std::vector<unsigned char>& request) {
    qk52v_sim::PseudoTerminal pty;
    qk52v_sim::SlaveLine line(pty, qk52v_sim::LineSettings{});
    std::vector<qk52v_sim::SlaveUnit> slaves;
    slaves.emplace_back(1, 0, false, "", false);
    qk52v_sim::RequestLog log;
    qk52v_sim::SlaveServer server(line, slaves, qk52v_sim::Faults{}, log);
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return {};
    const ssize_t sent = write(ends[1], request.data(), request.size());
    EXPECT_EQ(sent, static_cast<ssize_t>(request.size()));
    shutdown(ends[1], SHUT_WR);
    modbus_set_socket(line.Context(), ends[0]);
    // libmodbus waits its response timeout (half a second) before an
    // illegal-function reply, for the rest of a bad request; none follows here.
    modbus_set_response_timeout(line.Context(), 0, 1);
    std::atomic<bool> stop{false};
    int unread = 1;
    server.Serve(stop, [&] {
        // Once the request is taken and answered, the next idle turn ends it.
        stop = ioctl(ends[0], FIONREAD, &unread) != 0 || unread == 0;
    });
    std::vector<unsigned char> reply(256);
    const ssize_t got = read(ends[1], reply.data(), reply.size());
    reply.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    close(ends[0]);
    close(ends[1]);
    return reply;
}

// An exception reply names the request's function with the exception bit
// set, also for a function that has that bit already: 0x80 must not wrap
// round to 0x00, which a master would take for a reply to another request.
TEST(ExceptionReplies, NameTheRequestsOwnFunction) {
    const struct {
        unsigned char function;
        unsigned char replied;
    } cases[] = {{0x41, 0xC1}, {0x80, 0x80}, {0xC1, 0xC1}, {0xFF, 0xFF}};
    for (const auto& c : cases) {
        std::vector<unsigned char> request{0x01, c.function};
        test_support::SealWithCrc(request);
        std::vector<unsigned char> expected{0x01, c.replied, 0x01};  // illegal function
        test_support::SealWithCrc(expected);
        EXPECT_EQ(ServedReply(request), expected) << "function " << int{c.function};
    }
}

}  // namespace
}  // namespace e2e
