// The simulator's request reader and its answers, fed any bytes as a master
// would send them on the line. The server is set up once; each input gets a
// fresh connection and the slaves' registers as they were at start, so that
// what it does depends on it alone. Between two requests the bytes the
// reader took and the reply it sent are checked: a reply is one valid frame
// from the slave the request named, with its function or that function's
// exception, and comes only for a whole request with a valid CRC.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/modbus_crc/modbus_crc.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/qk52v-sim/pseudo_terminal.h"
#include "tools/qk52v-sim/request_frames.h"
#include "tools/qk52v-sim/slave_line.h"
#include "tools/qk52v-sim/slave_server.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Longer inputs add nothing a shorter run of requests does not reach, and
// this fits the connection's buffer at once.
constexpr std::size_t kMaxInput = 4096;
constexpr int kMaxFrame = 256;
constexpr int kSilentSlave = 3;

bool CrcHolds(const Bytes& frame) {
    if (frame.size() < 4) return false;
    const std::uint16_t crc = modbus::Crc16(frame.data(), frame.size() - 2);
    return frame[frame.size() - 2] == (crc & 0xFF) && frame.back() == (crc >> 8);
}

// Slaves 1 and 2 answer, slave 3 is silent.
struct Simulator {
    qk52v_sim::PseudoTerminal pty;
    qk52v_sim::SlaveLine line{pty, qk52v_sim::LineSettings{}};
    std::vector<qk52v_sim::SlaveUnit> atStart;
    std::vector<qk52v_sim::SlaveUnit> slaves;
    qk52v_sim::RequestLog log;  // writes nowhere
    std::unique_ptr<qk52v_sim::SlaveServer> server;

    Simulator() {
        atStart.emplace_back(1, 0, false, "", false);
        atStart.emplace_back(2, 1, false, "", false);
        atStart.emplace_back(kSilentSlave, 2, false, "", true);
        slaves = atStart;
        server = std::make_unique<qk52v_sim::SlaveServer>(line, slaves, qk52v_sim::Faults{}, log);
        // libmodbus waits its response timeout (half a second) before some
        // exception replies, to let a bad request's rest go by; a moment
        // does here, where the rest is the next request of the input.
        modbus_set_response_timeout(line.Context(), 0, 1);
    }
};

// What went between two requests: the bytes the reader took and the reply.
void CheckExchange(const Bytes& request, const Bytes& reply) {
    fuzz::Check(request.size() <= kMaxFrame, "the reader took more than a frame");
    const int length = request.size() >= 2 ? qk52v_sim::RequestLength(
                                                 request.data(), static_cast<int>(request.size()))
                                           : 0;
    const bool whole = length == static_cast<int>(request.size()) && CrcHolds(request);
    const bool answering = whole && request[0] != 0 && request[0] < kSilentSlave;
    if (reply.empty()) {
        fuzz::Check(!answering, "a valid request to an answering slave got no reply");
        return;
    }
    fuzz::Check(answering, "a reply to no valid request of an answering slave");
    fuzz::Check(reply.size() <= kMaxFrame && CrcHolds(reply), "a reply with a bad CRC");
    fuzz::Check(reply[0] == request[0], "a reply from another slave");
    const bool exception = reply[1] == (request[1] | 0x80);
    fuzz::Check(reply[1] == request[1] || exception, "a reply of another function");
    fuzz::Check(!exception || reply.size() == 5, "an exception reply of the wrong length");
}

std::size_t Unread(int fd) {
    int waiting = 0;
    if (ioctl(fd, FIONREAD, &waiting) != 0) fuzz::Fail("FIONREAD");
    return static_cast<std::size_t>(waiting);
}

Bytes Drain(int fd) {
    Bytes bytes;
    unsigned char chunk[512];
    ssize_t got = 0;
    while ((got = read(fd, chunk, sizeof chunk)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Simulator* const simulator = new Simulator();  // lives as long as the process
    if (size > kMaxInput) size = kMaxInput;
    simulator->slaves = simulator->atStart;

    // The server's end and the master's: the input is all there is, and its
    // end is the end of the connection.
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) fuzz::Fail("socketpair");
    const int server = ends[0];
    const int master = ends[1];
    fcntl(master, F_SETFL, O_NONBLOCK);
    if (size > 0 && write(master, data, size) != static_cast<ssize_t>(size)) fuzz::Fail("write");
    shutdown(master, SHUT_WR);
    modbus_set_socket(simulator->line.Context(), server);

    std::atomic<bool> stop{false};
    std::size_t taken = 0;
    simulator->server->Serve(stop, [&] {
        const std::size_t now = size - Unread(server);
        CheckExchange(Bytes(data + taken, data + now), Drain(master));
        taken = now;
        if (taken == size) stop = true;
    });
    close(server);
    close(master);
    return 0;
}
