// drvhost's serial line over a pseudo-terminal whose far end the test plays:
// what an exchange that went wrong leaves on the line never passes for the
// next request's reply.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/e2e_support.h"
#include "tests/support/fake_line.h"
#include "tests/support/pty_peer.h"
#include "tools/common/command_line.h"
#include "tools/drvhost/line/rtu_line.h"

namespace e2e {
namespace {

using drvhost::ModbusRequest;
using test_support::PtyPeer;

// The reply to "read 0 count 1" from slave 1 with `value`.
std::vector<unsigned char> Answer(int value) {
    std::vector<unsigned char> frame{1, 3, 2};
    FakeLine::PutWord(frame, value);
    FakeLine::Seal(frame);
    return frame;
}

// What a device's chain would make of an exchange: the line's error, or why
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
    drvhost::RtuLine line({peer.Port(), 9600, 'N', 100});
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
                      // A read reply of another length answers an earlier
                      // request: dropped, and the exchange waits on.
                      TroubleCase{"WrongSize", AnswerOfTwoRegisters(), "timeout"}),
    [](const ::testing::TestParamInfo<TroubleCase>& info) { return info.param.name; });

// The timeout bounds the whole exchange: a slave that sends its reply one
// byte every 100 ms, each byte well within any gap a reader would allow,
// still cannot keep the request open past 300 ms.
TEST(WholeExchangeTimeout, ATricklingReplyTimesOut) {
    PtyPeer peer;
    ASSERT_FALSE(peer.Port().empty());
    drvhost::RtuLine line({peer.Port(), 9600, 'N', 300});
    const ModbusRequest request{ModbusRequest::Kind::ReadHolding, 0, 1, {}};
    std::atomic<bool> done{false};
    std::thread slave([&] {
        EXPECT_EQ(peer.TakeRequest().size(), 8u);
        for (const unsigned char byte : Answer(7)) {
            if (done) break;
            peer.Send({byte});
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::vector<unsigned char> reply;
    EXPECT_EQ(Outcome(line, request, reply), "timeout");
    done = true;
    slave.join();
}

// Why opening `port` failed; empty when it opened.
std::string OpenFailure(const std::string& port) {
    try {
        drvhost::RtuLine line({port, 9600, 'N', 100});
    } catch (const tools::UsageError& error) {
        return error.what();
    }
    return "";
}

// A port opened twice in one run: the holder is drvhost itself, whose pid
// would send the user looking for another program.
TEST(ExclusivePort, ASecondOpenerInTheSameRunIsToldTheRunHasIt) {
    PtyPeer peer;
    ASSERT_FALSE(peer.Port().empty());
    drvhost::RtuLine first({peer.Port(), 9600, 'N', 100});
    EXPECT_EQ(OpenFailure(peer.Port()), "cannot open serial port " + peer.Port() +
                                            ": this run already has it open on another line");
}

// Another process locks the port (without the exclusive mode): it is named,
// and the port is left as it was, not exclusive, for that process to open
// again.
TEST(ExclusivePort, AnotherProcessHoldingTheLockIsNamedAndItsPortLeftAsItWas) {
    PtyPeer peer;
    ASSERT_FALSE(peer.Port().empty());
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const char* const port = peer.Port().c_str();
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // Only calls that are safe in the child of a threaded process.
        close(ready[0]);
        close(release[1]);
        const int fd = open(port, O_RDWR | O_NOCTTY);
        const char locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
        char byte = 0;
        // Holds the lock until the test closes its end of `release`.
        const bool told = write(ready[1], &locked, 1) == 1;
        _exit(told && read(release[0], &byte, 1) == 0 ? 0 : 1);
    }
    close(ready[1]);
    close(release[0]);
    char locked = 0;
    EXPECT_EQ(read(ready[0], &locked, 1), 1);
    EXPECT_EQ(locked, 1);

    EXPECT_EQ(OpenFailure(peer.Port()), "cannot open serial port " + peer.Port() +
                                            ": in use by process " + std::to_string(holder));
    const int fd = open(port, O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    int exclusive = -1;
    if (ioctl(fd, TIOCGEXCL, &exclusive) == 0) {
        EXPECT_EQ(exclusive, 0);
    } else {
        // User-mode emulation does not pass this query on to the kernel;
        // the native run checks the mode.
        EXPECT_TRUE(errno == ENOSYS || errno == EINVAL || errno == ENOTTY) << std::strerror(errno);
    }
    close(fd);

    close(release[1]);
    close(ready[0]);
    int status = -1;
    EXPECT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_EQ(status, 0);
}

// While the port stays away, reopening waits one interval (1 s here), then
// twice as long each time, up to the limit (4 s); a port that is back is
// not looked at before the wait is over.
TEST(ReopenBackoff, DoublesUpToTheLimitWhileThePortStaysAway) {
    TempDir dir;
    const std::string link = dir / "line";
    auto peer = std::make_unique<PtyPeer>();
    std::filesystem::create_symlink(peer->Port(), link);
    FakeClock clock;
    drvhost::LineSettings settings{link, 9600, 'N', 20};
    settings.reopenFirstSeconds = 1;
    settings.reopenLimitSeconds = 4;
    drvhost::RtuLine line(settings, clock, nullptr);
    const ModbusRequest request{ModbusRequest::Kind::ReadHolding, 0, 1, {}};
    std::vector<unsigned char> reply;

    peer.reset();  // the far end goes away
    std::filesystem::remove(link);
    EXPECT_NE(Outcome(line, request, reply).find("failed: "), std::string::npos);

    const std::string away = "cannot reopen serial port " + link + ": No such file or directory";
    const struct {
        int millis;  // the clock, from the loss of the port
        bool back;   // whether the port is there
        std::string outcome;
    } kSteps[] = {
        {0, false, away},         // tried: next at 1 s
        {900, false, away},       // waiting
        {1000, false, away},      // tried: next at 3 s
        {3000, false, away},      // tried: next at 7 s
        {7000, false, away},      // tried: next at 11 s, the limit reached
        {7500, true, away},       // back, but not tried before 11 s
        {10999, true, away},      //
        {11000, true, "timeout"}  // tried and opened; the new far end is silent
    };
    const auto start = clock.now;
    for (const auto& step : kSteps) {
        clock.now = start + std::chrono::milliseconds(step.millis);
        if (step.back && !peer) {
            peer = std::make_unique<PtyPeer>();
            std::filesystem::create_symlink(peer->Port(), link);
        }
        EXPECT_EQ(Outcome(line, request, reply), step.outcome) << "at " << step.millis << " ms";
    }
}

// A port that was never there is not open yet, and is "opened" when it is
// tried; once it was open and went away, it is "reopened".
TEST(ReopenBackoff, APortNeverOpenedIsOpenedNotReopened) {
    TempDir dir;
    const std::string link = dir / "line";
    FakeClock clock;
    drvhost::LineSettings settings{link, 9600, 'N', 20};
    settings.reopenFirstSeconds = 1;
    settings.reopenLimitSeconds = 1;
    drvhost::RtuLine line(settings, clock, nullptr);
    EXPECT_TRUE(line.Waiting());
    const ModbusRequest request{ModbusRequest::Kind::ReadHolding, 0, 1, {}};
    std::vector<unsigned char> reply;
    EXPECT_EQ(Outcome(line, request, reply),
              "cannot open serial port " + link + ": No such file or directory");

    auto peer = std::make_unique<PtyPeer>();
    std::filesystem::create_symlink(peer->Port(), link);
    clock.now += std::chrono::seconds(1);
    EXPECT_EQ(Outcome(line, request, reply), "timeout");
    peer.reset();
    std::filesystem::remove(link);
    EXPECT_NE(Outcome(line, request, reply).find("failed: "), std::string::npos);
    EXPECT_EQ(Outcome(line, request, reply),
              "cannot reopen serial port " + link + ": No such file or directory");
}

// A far end that answers at once, faster than 1200 baud could carry the
// frames (a pseudo-terminal), kept the wire busy no longer than the exchange
// took: the share of time the wire is busy cannot pass the whole.
TEST(WireTime, AnUnpacedAnswerCountsTheTimeItReallyTook) {
    PtyPeer peer;
    ASSERT_FALSE(peer.Port().empty());
    drvhost::RtuLine line({peer.Port(), 1200, 'N', 1000});
    const ModbusRequest request{ModbusRequest::Kind::ReadHolding, 0, 1, {}};
    std::thread slave([&] {
        EXPECT_EQ(peer.TakeRequest().size(), 8u);
        peer.Send(Answer(7));
    });
    std::vector<unsigned char> reply;
    std::string error;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(line.Exchange(request, reply, error)) << error;
    const double taken =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    slave.join();
    // At 1200 baud the 15 bytes and two silences alone take 0.2 s.
    EXPECT_GT(line.Wire().busySeconds, 0);
    EXPECT_LE(line.Wire().busySeconds, taken);
}

// On a shared line a frame of another exchange (here another slave's, sent
// back to back with the answer) is dropped; the answer behind it is taken.
TEST(SharedLine, AnotherSlavesFrameIsDroppedAndTheAnswerBehindItTaken) {
    PtyPeer peer;
    ASSERT_FALSE(peer.Port().empty());
    drvhost::RtuLine line({peer.Port(), 9600, 'N', 300});
    ModbusRequest request{ModbusRequest::Kind::ReadHolding, 0, 1, {}};
    request.slave = 2;
    std::vector<unsigned char> answer{2, 3, 2, 0, 9};
    FakeLine::Seal(answer);
    std::thread slave([&] {
        const auto taken = peer.TakeRequest();
        ASSERT_EQ(taken.size(), 8u);
        EXPECT_EQ(taken[0], 2);
        std::vector<unsigned char> both = Answer(7);  // slave 1's
        both.insert(both.end(), answer.begin(), answer.end());
        peer.Send(both);
    });
    std::vector<unsigned char> reply;
    std::string error;
    EXPECT_TRUE(line.Exchange(request, reply, error)) << error;
    slave.join();
    EXPECT_EQ(reply, answer);
    EXPECT_EQ(line.Wire().dropped, 1u);
    EXPECT_EQ(line.Wire().exchanges, 1u);
}

// No request goes out before the line has been quiet for the silence since
// the last byte on it: the answer to the previous request, or stray bytes
// that came after it.
TEST(SharedLine, EveryRequestWaitsForTheSilenceSinceTheLastByte) {
    using Steady = std::chrono::steady_clock;
    constexpr auto kSilence = std::chrono::milliseconds(150);
    PtyPeer peer;
    ASSERT_FALSE(peer.Port().empty());
    drvhost::LineSettings settings{peer.Port(), 9600, 'N', 1000};
    settings.silenceSeconds = 0.150;
    drvhost::RtuLine line(settings);
    EXPECT_DOUBLE_EQ(line.SilenceSeconds(), 0.150);
    const ModbusRequest request{ModbusRequest::Kind::ReadHolding, 0, 1, {}};
    std::vector<unsigned char> reply;
    std::string error;
    // The peer stamps its last byte before writing it and the next request
    // after reading it, so a peer held up by load only lengthens the gap it
    // measures: a short gap is the line's own doing.
    Steady::time_point lastSent{};
    std::vector<Steady::duration> quiet;  // from the peer's last byte to the next request
    std::thread slave([&] {
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(peer.TakeRequest().size(), 8u);
            if (k > 0) quiet.push_back(Steady::now() - lastSent);
            lastSent = Steady::now();
            peer.Send(Answer(k));
            if (k == 1) {
                // Stray bytes after the answer: the silence starts again.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                lastSent = Steady::now();
                peer.Send({0x55});
            }
        }
    });
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(line.Exchange(request, reply, error)) << error;
        EXPECT_EQ(reply, Answer(k));
    }
    slave.join();
    ASSERT_EQ(quiet.size(), 2u);
    for (const auto& gap : quiet) {
        EXPECT_GE(gap, kSilence) << std::chrono::duration<double, std::milli>(gap).count()
                                 << " ms of silence";
    }
}

}  // namespace
}  // namespace e2e
