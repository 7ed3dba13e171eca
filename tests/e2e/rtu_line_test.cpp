// drvhost's serial line over a pseudo-terminal whose far end the test plays:
// what an exchange that went wrong leaves on the line never passes for the
// next request's reply.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "fake_line.h"
#include "tools/drvhost/rtu_line.h"

namespace e2e {
namespace {

using drvhost::ModbusRequest;

// The slave's end of a pseudo-terminal.
class PtyPeer {
public:
    PtyPeer() : master_(posix_openpt(O_RDWR | O_NOCTTY)) {
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        if (const char* name = ptsname(master_)) port_ = name;
    }
    ~PtyPeer() {
        if (master_ >= 0) close(master_);
    }
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    const std::string& Port() const { return port_; }

    // The next request frame (8 bytes for a read), or what came of it
    // within two seconds.
    std::vector<unsigned char> TakeRequest() {
        std::vector<unsigned char> request;
        while (request.size() < 8) {
            pollfd ready{master_, POLLIN, 0};
            if (poll(&ready, 1, 2000) != 1) break;
            unsigned char byte = 0;
            if (read(master_, &byte, 1) != 1) break;
            request.push_back(byte);
        }
        return request;
    }
    void Send(const std::vector<unsigned char>& bytes) {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

private:
    int master_;
    std::string port_;
};

// The reply to "read 0 count 1" from slave 1 with `value`.
std::vector<unsigned char> Answer(int value) {
    std::vector<unsigned char> frame{1, 3, 2};
    FakeLine::PutWord(frame, value);
    FakeLine::Seal(frame);
    return frame;
}

// What the polling loop would make of an exchange: the line's error, or why
// the frame does not answer the request, or nothing.
std::string Outcome(drvhost::RtuLine& line, const ModbusRequest& request,
                    std::vector<unsigned char>& reply) {
    std::string error;
    if (!line.Exchange(request, reply, error)) return error;
    return drvhost::ReplyFault(request, reply, 1);
}

struct TroubleCase {
    const char* name;
    std::vector<unsigned char> answer;  // what the slave sends first
    const char* outcome;
};

void PrintTo(const TroubleCase& trouble, std::ostream* out) {
    *out << trouble.name;
}

class StaleReply : public ::testing::TestWithParam<TroubleCase> {};

TEST_P(StaleReply, AfterTroubleTheLateAnswerIsDroppedBeforeTheNextRequest) {
    PtyPeer peer;
    ASSERT_FALSE(peer.Port().empty());
    drvhost::RtuLine line({peer.Port(), 9600, 'N', 1, 100});
    const ModbusRequest request{ModbusRequest::Kind::ReadHolding, 0, 1, {}};
    std::vector<unsigned char> reply;

    std::thread first([&] {
        EXPECT_EQ(peer.TakeRequest().size(), 8u);
        if (!GetParam().answer.empty()) peer.Send(GetParam().answer);
    });
    EXPECT_EQ(Outcome(line, request, reply), GetParam().outcome);
    first.join();

    // The answer to the first request comes in late, before the second goes out.
    peer.Send(Answer(7));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::thread second([&] {
        EXPECT_EQ(peer.TakeRequest().size(), 8u);
        peer.Send(Answer(8));
    });
    EXPECT_EQ(Outcome(line, request, reply), "");
    second.join();
    EXPECT_EQ(reply, Answer(8));
}

std::vector<unsigned char> Corrupted(std::vector<unsigned char> frame) {
    frame.back() ^= 0xFF;
    return frame;
}

std::vector<unsigned char> AnswerOfTwoRegisters() {
    std::vector<unsigned char> frame{1, 3, 4, 0, 5, 0, 6};
    FakeLine::Seal(frame);
    return frame;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StaleReply,
    ::testing::Values(TroubleCase{"Timeout", {}, "timeout"},
                      TroubleCase{"BadCrc", Corrupted(Answer(6)), "CRC error"},
                      TroubleCase{"WrongSize", AnswerOfTwoRegisters(),
                                  "reply of 9 bytes does not answer read 0 count 1"}),
    [](const ::testing::TestParamInfo<TroubleCase>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
