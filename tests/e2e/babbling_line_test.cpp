// drvhost on a line that never goes quiet: the test plays the far end of a
// pseudo-terminal that babbles (a random byte about every millisecond) or
// floods without a gap. The silence asked for is 20 ms, so that a writer
// the scheduler holds up for a few milliseconds on a busy machine still
// never leaves one; the line's own tests time the 3.6 ms of 9600 baud.
// The device's cycles fail and are counted, the line's health and /metrics
// say why, the console says it once as it begins, and a stop signal ends
// the run at once.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "tests/e2e/http_client.h"
#include "tests/support/e2e_support.h"
#include "tests/support/pty_peer.h"

namespace e2e {
namespace babbling_line {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* kSaid = "never quiet: no 20.0 ms of silence within the 300 ms timeout";

// Writes to the far end of `peer` until destroyed: one random byte at a
// time about every millisecond, or as fast as the terminal takes them.
class Babble {
public:
    Babble(int master, bool flood)
        : writer_([this, master, flood] {
              // A full terminal never holds the writer: the end is seen.
              fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
              std::minstd_rand random(7);
              std::vector<unsigned char> bytes(flood ? 4096 : 1);
              while (!done_) {
                  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random());
                  pollfd ready{master, POLLOUT, 0};
                  if (poll(&ready, 1, 10) == 1) {
                      const ssize_t written = write(master, bytes.data(), bytes.size());
                      static_cast<void>(written);
                  }
                  if (!flood) std::this_thread::sleep_for(milliseconds(1));
              }
          }) {}
    ~Babble() {
        done_ = true;
        writer_.join();
    }
    Babble(const Babble&) = delete;
    Babble& operator=(const Babble&) = delete;

private:
    std::atomic<bool> done_{false};
    std::thread writer_;
};

Json::Value Site(int port) {
    Json::Value json;
    Json::Reader().parse(HttpGet(port, "/api/site", seconds(2)).body, json);
    return json;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

struct BabbleCase {
    const char* what;
    bool flood;
};

void PrintTo(const BabbleCase& c, std::ostream* out) {
    *out << c.what;
}

class BabblingLine : public ::testing::TestWithParam<BabbleCase> {};

TEST_P(BabblingLine, FailsCountedAndSaidAndAStopEndsTheRunAtOnce) {
    TempDir dir;
    test_support::PtyPeer peer;
    ASSERT_FALSE(peer.Port().empty());
    Babble babble(peer.Master(), GetParam().flood);
    ChildProcess host(HostCommand(dir, {"--port", peer.Port(), "--interval", "0.1", "--timeout",
                                        "300", "--silence", "20", "--retries", "0", "--http",
                                        "127.0.0.1:0", "--site-id", "babble"}),
                      dir / "host.out", dir / "host.err");
    int http = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto serving = ServingPort(ReadText(dir / "host.err"));
            http = serving.value_or(0);
            return serving.has_value();
        },
        seconds(20)))
        << ReadText(dir / "host.err");

    // Three cycles fail, each at its timeout, and the device goes offline.
    Json::Value site;
    ASSERT_TRUE(WaitUntil(
        [&] {
            site = Site(http);
            return site["devices"][0]["consecutiveFailures"].asUInt() >= 3;
        },
        seconds(20)))
        << site.toStyledString() << ReadText(dir / "host.err");
    const Json::Value& line = site["lines"][0];
    EXPECT_TRUE(line["portOpen"].asBool());
    EXPECT_TRUE(line["neverQuiet"].asBool()) << site.toStyledString();
    EXPECT_GE(line["neverQuietExchanges"].asUInt(), 3u);
    EXPECT_EQ(line["exchanges"].asUInt(), 0u);  // no request went out into the noise
    const std::string lastError = site["devices"][0]["lastError"].asString();
    EXPECT_NE(lastError.find(": timeout (line never quiet)"), std::string::npos) << lastError;
    const std::string metrics = HttpGet(http, "/metrics", seconds(2)).body;
    // The one line is named after its port's base name.
    const std::string name = peer.Port().substr(peer.Port().rfind('/') + 1);
    EXPECT_NE(metrics.find("drvhost_line_never_quiet{site=\"babble\",line=\"" + name + "\"} 1"),
              std::string::npos)
        << metrics;

    const auto stopped = std::chrono::steady_clock::now();
    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(seconds(2)), 1) << ReadText(dir / "host.err");
    const double stopSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
    const std::string err = ReadText(dir / "host.err");
    // Said as it begins, not at every failed cycle; a scheduler's hiccup in
    // the babble may end one bout and begin another.
    const std::size_t said = Occurrences(err, kSaid);
    EXPECT_GE(said, 1u) << err;
    EXPECT_LT(said, site["devices"][0]["consecutiveFailures"].asUInt()) << err;
    RecordProperty("stop_seconds", std::to_string(stopSeconds));
}

INSTANTIATE_TEST_SUITE_P(Lines, BabblingLine,
                         ::testing::Values(BabbleCase{"babble", false}, BabbleCase{"flood", true}),
                         NameOfCase());

}  // namespace
}  // namespace babbling_line
}  // namespace e2e
