// qk52v-sim serving over TCP (--listen): one client at a time, a new client
// taking the line over from the one before, with libmodbus as the master
// on each connection.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "modbus_master.h"
#include "tests/support/e2e_support.h"

namespace e2e {
namespace simulator_listen {
namespace {

constexpr int kMarker = 4094;  // holds 0xBEEF
constexpr int kTimeoutMs = 2000;

// A connection to the loopback port, closed with the object.
class Client {
public:
    explicit Client(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Connected() const { return connected_; }
    int Fd() const { return fd_; }
    // Whether the simulator closes the connection within two seconds: end of
    // stream.
    bool ClosedByPeer() const {
        pollfd ready{fd_, POLLIN, 0};
        if (poll(&ready, 1, 2000) != 1) return false;
        unsigned char byte = 0;
        return recv(fd_, &byte, 1, MSG_DONTWAIT) == 0;
    }

private:
    int fd_;
    bool connected_ = false;
};

TEST(SimulatorListen, ANewClientTakesTheLineOverAndAClosedOneMakesRoom) {
    TempDir dir;
    SimulatorServer simulator(dir, "sim", {"--slaves", "1,2"});
    Client first(simulator.Port());
    ASSERT_TRUE(first.Connected());
    ModbusMaster firstMaster(first.Fd(), kTimeoutMs);
    EXPECT_EQ(ReadOne(firstMaster, 2, kMarker), 0xBEEF) << firstMaster.Error();

    {
        Client second(simulator.Port());
        ASSERT_TRUE(second.Connected());
        ModbusMaster secondMaster(second.Fd(), kTimeoutMs);
        EXPECT_EQ(ReadOne(secondMaster, 1, kMarker), 0xBEEF) << secondMaster.Error();
        EXPECT_TRUE(first.ClosedByPeer());
    }

    // The second client went away: a third one is served.
    Client third(simulator.Port());
    ASSERT_TRUE(third.Connected());
    ModbusMaster thirdMaster(third.Fd(), kTimeoutMs);
    EXPECT_EQ(ReadOne(thirdMaster, 1, kMarker), 0xBEEF) << thirdMaster.Error();
    // Every request was logged as on a serial line.
    EXPECT_EQ(simulator.Log().size(), 3u);
}

TEST(SimulatorListen, RefusesAnAddressItCannotListenOn) {
    TempDir dir;
    const struct {
        const char* where;
        const char* message;
    } kCases[] = {
        {"4001", "--listen: \"4001\" is not ADDRESS:PORT"},
        {"127.0.0.1:70000", "--listen: \"70000\" is not a port number from 0 to 65535"},
        {"192.0.2.1:4001", "cannot listen on 192.0.2.1:4001: "},
    };
    for (const auto& c : kCases) {
        ChildProcess sim({QK_SIM_PATH, "--listen", c.where}, dir / "sim.out", dir / "sim.err");
        EXPECT_EQ(sim.Wait(std::chrono::seconds(10)), 2) << c.where;
        EXPECT_NE(ReadText(dir / "sim.err").find(std::string("qk52v-sim: ") + c.message),
                  std::string::npos)
            << ReadText(dir / "sim.err");
    }
}

}  // namespace
}  // namespace simulator_listen
}  // namespace e2e
