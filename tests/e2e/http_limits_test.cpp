// drvhost's HTTP server against clients that try to wear it down: a header
// flood, error replies followed by more requests, pipelined requests, slow
// clients, connections past the caps and a port another program holds.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/http_client.h"
#include "tests/e2e/http_host.h"
#include "tests/support/e2e_support.h"
#include "tests/support/test_pki.h"

namespace e2e {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kLoopbackAnyPort[] = "  port: 0\n";

// Loopback address number `k` of a block, each standing for another client.
ConnectOptions FromClient(int block, int k) {
    return {"127.0." + std::to_string(block) + "." + std::to_string(k), false};
}

// Four clients each send 32 MiB of 4 KiB header lines, as the attack did
// with 150 MB: each is cut off at the head limit with 431, and drvhost's
// peak memory grows by far less than one client sent.
TEST(HttpLimits, HeaderFloodIsCutAtTheHeadLimitWithBoundedMemory) {
    TempDir dir;
    HttpHost host(dir, kLoopbackAnyPort);
    ASSERT_NE(host.Port(), 0) << host.Err();
    const pid_t pid = host.Process().Pid();
    ASSERT_EQ(HttpGet(host.Port(), "/api/site").status, 200);
    const long before = ProcessStatusKiB(pid, "VmHWM");

    const std::string line = "X-Flood: " + std::string(4096 - 11, 'a') + "\r\n";
    constexpr int kLines = 8192;  // 32 MiB
    std::vector<std::unique_ptr<RawConnection>> clients;
    std::vector<std::thread> senders;
    std::vector<int> linesSent(4, 0);
    for (std::size_t k = 0; k < linesSent.size(); ++k) {
        clients.push_back(std::make_unique<RawConnection>(host.Port()));
        RawConnection* client = clients.back().get();
        int* sent = &linesSent[k];
        senders.emplace_back([client, &line, sent] {
            if (!client->Send("GET /api/site HTTP/1.1\r\nHost: x\r\n")) return;
            while (*sent < kLines && client->Send(line)) ++*sent;
        });
    }
    for (std::thread& sender : senders) sender.join();
    for (std::size_t k = 0; k < clients.size(); ++k) {
        const HttpAnswer answer = clients[k]->Read(seconds(5));
        EXPECT_EQ(answer.status, 431) << answer.head;
        EXPECT_TRUE(clients[k]->ClosedWithin(seconds(5)));
        // What the kernels' buffers took, not what the server read: the
        // connection was reset long before the flood's end.
        EXPECT_LT(linesSent[k], kLines) << "the server read the whole flood";
    }
    const long after = ProcessStatusKiB(pid, "VmHWM");
    std::printf("header flood: VmHWM %ld KiB before, %ld KiB after\n", before, after);
    EXPECT_LT(after - before, 16 * 1024);
    EXPECT_EQ(HttpGet(host.Port(), "/api/site").status, 200);
}

// After any error reply the connection closes, with what followed on it
// unread, never kept alive for the client's next try.
TEST(HttpLimits, ErrorRepliesCloseTheConnection) {
    TempDir dir;
    HttpHost host(dir, kLoopbackAnyPort);
    ASSERT_NE(host.Port(), 0) << host.Err();
    const std::string next = "GET /api/site HTTP/1.1\r\nHost: x\r\n\r\n";
    const struct {
        const char* what;
        std::string request;
        int status;
    } kCases[] = {
        {"a bad path", "GET /a/../b HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"an unknown path", "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"POST", "POST /api/site HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405},
        {"a body", "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", 413},
        {"a chunked body",
         "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 413},
        {"a huge URL", "GET /" + std::string(17000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
        {"too many header lines",
         "GET / HTTP/1.1\r\nHost: x\r\n" +
             [] {
                 std::string lines;
                 for (int k = 0; k < 101; ++k) lines += "X-" + std::to_string(k) + ": 1\r\n";
                 return lines;
             }() +
             "\r\n",
         431},
        {"a malformed header line", "GET / HTTP/1.1\r\nHost: x\r\nNo colon here\r\n\r\n", 400},
    };
    for (const auto& c : kCases) {
        RawConnection connection(host.Port());
        connection.Send(c.request + next);
        const HttpAnswer answer = connection.Read(seconds(5));
        EXPECT_EQ(answer.status, c.status) << c.what << "\n" << answer.head;
        EXPECT_EQ(HeaderOf(answer, "Connection"), "close") << c.what << "\n" << answer.head;
        EXPECT_TRUE(connection.ClosedWithin(seconds(3))) << c.what;
    }
}

// Three requests in one packet get three replies, in their order.
TEST(HttpLimits, PipelinedRequestsAreAnsweredInOrder) {
    TempDir dir;
    HttpHost host(dir, kLoopbackAnyPort);
    ASSERT_NE(host.Port(), 0) << host.Err();
    RawConnection connection(host.Port());
    connection.Send(
        "GET /api/site HTTP/1.1\r\nHost: x\r\n\r\n"
        "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"
        "GET /api/device/99 HTTP/1.1\r\nHost: x\r\n\r\n");
    const HttpAnswer site = connection.Read(seconds(5));
    const HttpAnswer metrics = connection.Read(seconds(5));
    const HttpAnswer device = connection.Read(seconds(5));
    EXPECT_EQ(site.status, 200);
    EXPECT_NE(site.body.find("\"lines\""), std::string::npos) << site.body;
    EXPECT_EQ(metrics.status, 200);
    EXPECT_NE(HeaderOf(metrics, "Content-Type").find("version=0.0.4"), std::string::npos);
    EXPECT_EQ(device.status, 404);
    EXPECT_EQ(device.body, "no device with data id 99\n");
}

// 200 clients, each from an address of its own, send a request one byte at
// a time, over HTTP and over HTTPS: a probe from another address is still
// answered at once, and the clients, though they keep sending, are closed
// at the request deadline all the same.
TEST(HttpLimits, SlowClientsDoNotStarveAProbe) {
    const test_support::TestPki pki = test_support::MakeTestPki();
    for (const bool tls : {false, true}) {
        TempDir dir;
        WriteText(dir / "web.crt", pki.cert);
        WriteText(dir / "web.key", pki.key);
        HttpHost host(
            dir, tls ? "  port: 0\n  certFile: web.crt\n  keyFile: web.key\n" : kLoopbackAnyPort);
        ASSERT_NE(host.Port(), 0) << host.Err();
        const auto opened = std::chrono::steady_clock::now();
        std::vector<std::unique_ptr<RawConnection>> slow;
        for (int k = 1; k <= 200; ++k) {
            ConnectOptions from = FromClient(1, k);
            from.tls = tls;
            slow.push_back(std::make_unique<RawConnection>(host.Port(), from));
        }
        const std::string request =
            "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(100, 's');
        std::atomic<bool> stop{false};
        std::atomic<long long> firstClosedMs{-1};
        // Only this thread uses the connections (a TLS one is not to be
        // shared); a send that fails tells that the server closed it.
        std::thread drip([&] {
            for (std::size_t at = 0; !stop && at < request.size(); ++at) {
                for (auto& client : slow) {
                    if (!client->Send(request.substr(at, 1)) && client == slow.front() &&
                        firstClosedMs < 0) {
                        firstClosedMs = std::chrono::duration_cast<milliseconds>(
                                            std::chrono::steady_clock::now() - opened)
                                            .count();
                    }
                }
                std::this_thread::sleep_for(milliseconds(250));
            }
        });
        std::this_thread::sleep_for(seconds(1));
        ConnectOptions probeFrom = FromClient(0, 2);
        probeFrom.tls = tls;
        const auto asked = std::chrono::steady_clock::now();
        const HttpAnswer probe = HttpGet(host.Port(), "/api/site", seconds(5), probeFrom);
        const auto took =
            std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - asked);
        std::printf("probe beside 200 slow %s clients: answered in %lld ms\n",
                    tls ? "HTTPS" : "HTTP", static_cast<long long>(took.count()));
        EXPECT_EQ(probe.status, 200) << tls;
        // Generous beside the figure in docs/http.md, so that a loaded
        // machine does not fail it; the old server did not answer at all.
        EXPECT_LT(took, seconds(3)) << tls;
        // Still sending, yet closed: the deadline is for the whole request.
        EXPECT_TRUE(WaitUntil([&] { return firstClosedMs >= 0; }, seconds(10))) << tls;
        std::printf("a slow client's sends refused %lld ms after it connected\n",
                    firstClosedMs.load());
        stop = true;
        drip.join();
    }
}

// Idle connections past the cap for one address are closed as they are
// accepted, while those within it stay open and another address is served.
TEST(HttpLimits, ConnectionsPastTheAddressCapAreClosedAtAccept) {
    TempDir dir;
    HttpHost host(dir, kLoopbackAnyPort);
    ASSERT_NE(host.Port(), 0) << host.Err();
    std::vector<std::unique_ptr<RawConnection>> held;
    held.reserve(16);
    for (int k = 0; k < 16; ++k) {
        // Accepted in the order they connect (the listen queue is first in,
        // first out), so these 16 are the ones within the cap.
        held.push_back(std::make_unique<RawConnection>(host.Port(), FromClient(0, 3)));
    }
    for (int k = 0; k < 4; ++k) {
        RawConnection past(host.Port(), FromClient(0, 3));
        EXPECT_TRUE(past.ClosedWithin(seconds(2))) << k;
    }
    EXPECT_EQ(HttpGet(host.Port(), "/api/site", seconds(5), FromClient(0, 4)).status, 200);
    // Those within the cap are still open and served.
    held.front()->Send("GET /api/site HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(held.front()->Read(seconds(5)).status, 200);
}

// Under an open-file limit of 64 the server keeps at most a quarter of it
// in connections however many clients come: drvhost's descriptors stay
// below the limit with room for its lines and files.
TEST(HttpLimits, ConnectionsInAllStayWithinAQuarterOfTheOpenFileLimit) {
    TempDir dir;
    HttpHost host(dir, kLoopbackAnyPort, 64);
    ASSERT_NE(host.Port(), 0) << host.Err();
    const pid_t pid = host.Process().Pid();
    std::vector<std::unique_ptr<RawConnection>> clients;
    int closedAtAccept = 0;
    for (int k = 1; k <= 100; ++k) {
        clients.push_back(std::make_unique<RawConnection>(host.Port(), FromClient(2, k)));
        std::this_thread::sleep_for(milliseconds(5));
    }
    // Those past the cap are closed as soon as drvhost accepts them; the
    // rest stay open well within the request deadline.
    std::vector<bool> closed(clients.size(), false);
    WaitUntil(
        [&] {
            for (std::size_t k = 0; k < clients.size(); ++k) {
                if (!closed[k] && clients[k]->ClosedWithin(milliseconds(1))) {
                    closed[k] = true;
                    ++closedAtAccept;
                }
            }
            return closedAtAccept >= 100 - 16;
        },
        seconds(3));
    EXPECT_EQ(closedAtAccept, 100 - 16);
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    int open = 0;
    for (const auto& entry : std::filesystem::directory_iterator(fds)) {
        (void)entry;
        ++open;
    }
    EXPECT_LE(open, 64 - 32) << "descriptors open in drvhost";
    clients.clear();
    EXPECT_TRUE(WaitUntil(
        [&] {
            return HttpGet(host.Port(), "/api/site", seconds(2), FromClient(2, 200)).status == 200;
        },
        seconds(5)));
}

std::size_t DocumentsOf(const TempDir& dir) {
    std::size_t documents = 0;
    for (const Json::Value& event : ReadJsonLines(dir / "events.jsonl", true)) {
        if (event["event"] == "document") ++documents;
    }
    return documents;
}

// The attack of idle connections on a line behind a serial server: under an
// open-file limit of 64, clients keep 200 connections coming while the
// server drops the line's connection; the line reconnects and polls on as
// it does without them, since the HTTP connections leave it descriptors.
TEST(HttpLimits, ALineReconnectsWhileIdleClientsKeepComing) {
    TempDir dir;
    auto simulator = std::make_unique<SimulatorServer>(dir, "before");
    const int linePort = simulator->Port();
    std::vector<std::string> command = SiteCommand(
        dir,
        std::string(kLoopbackAnyPort).insert(0, "http:\n") + "lines:\n" +
            SiteLineText(simulator->Url(), {{1, 1}}, "    backoff: 0.2\n    backoffLimit: 0.4\n"),
        {});
    command.insert(command.begin(), {"/bin/sh", "-c", "ulimit -n 64 && exec \"$0\" \"$@\""});
    ChildProcess host(command, dir / "host.out", dir / "host.err");
    std::optional<int> port;
    ASSERT_TRUE(WaitUntil(
        [&] { return (port = ServingPort(ReadText(dir / "host.err"))).has_value(); }, seconds(20)));
    ASSERT_TRUE(WaitUntil([&] { return DocumentsOf(dir) >= 2; }, seconds(20)))
        << ReadText(dir / "host.err");

    std::atomic<bool> stop{false};
    std::thread idle([&] {
        std::vector<std::unique_ptr<RawConnection>> open(200);
        for (std::size_t k = 0; !stop; k = (k + 1) % open.size()) {
            open[k].reset();
            try {
                open[k] = std::make_unique<RawConnection>(
                    *port,
                    FromClient(5 + static_cast<int>(k / 250), 1 + static_cast<int>(k % 250)));
            } catch (const std::exception&) {
                // a full backlog: try the next
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
    });
    std::this_thread::sleep_for(seconds(2));
    simulator->Process().Signal(SIGKILL);
    simulator->Process().Wait(seconds(5));
    simulator.reset();
    ASSERT_TRUE(
        WaitUntil([&] { return ReadText(dir / "host.err").find("failed") != std::string::npos; },
                  seconds(20)))
        << ReadText(dir / "host.err");
    const std::size_t before = DocumentsOf(dir);
    const SimulatorServer back(dir, "after", {}, linePort);
    const auto restarted = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitUntil([&] { return DocumentsOf(dir) >= before + 2; }, seconds(10)))
        << ReadText(dir / "host.err");
    std::printf("line polled again %lld ms after its server came back, beside 200 idle clients\n",
                static_cast<long long>(std::chrono::duration_cast<milliseconds>(
                                           std::chrono::steady_clock::now() - restarted)
                                           .count()));
    stop = true;
    idle.join();
    EXPECT_EQ(ReadText(dir / "host.err").find("Too many open files"), std::string::npos)
        << ReadText(dir / "host.err");
    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(seconds(10)), 0) << ReadText(dir / "host.err");
}

// A port that another program listens on is refused, even when that
// program allows the port to be shared (SO_REUSEPORT, as the old server
// set it): a second drvhost on the same port must not split the requests.
TEST(HttpLimits, APortHeldByAnotherProgramIsRefused) {
    for (const bool shared : {false, true}) {
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        const int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (shared) setsockopt(listener, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener, 8), 0);
        ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        const int port = ntohs(address.sin_port);

        TempDir dir;
        ChildProcess drvhost(HttpHostCommand(dir, "  port: " + std::to_string(port) + "\n"),
                             dir / "host.out", dir / "host.err");
        EXPECT_EQ(drvhost.Wait(seconds(20)), 2) << shared;
        EXPECT_NE(
            ReadText(dir / "host.err")
                .find("drvhost: http: cannot listen on 127.0.0.1 port " + std::to_string(port) +
                      " (in use, or not an address of this machine)\n"),
            std::string::npos)
            << ReadText(dir / "host.err");
        close(listener);
    }
}

// Two drvhost runs given one --http port: the second is refused with status
// 2 naming the port, and the first still answers every request alone.
TEST(HttpLimits, ASecondDrvhostOnTheSamePortIsRefused) {
    TempDir first;
    HttpHost serving(first, kLoopbackAnyPort);
    ASSERT_GT(serving.Port(), 0) << serving.Err();
    const std::string port = std::to_string(serving.Port());

    TempDir second;
    ChildProcess other(HttpHostCommand(second, "  port: " + port + "\n"), second / "host.out",
                       second / "host.err");
    EXPECT_EQ(other.Wait(seconds(20)), 2);
    EXPECT_NE(ReadText(second / "host.err")
                  .find("drvhost: http: cannot listen on 127.0.0.1 port " + port +
                        " (in use, or not an address of this machine)\n"),
              std::string::npos)
        << ReadText(second / "host.err");
    for (int request = 0; request < 8; ++request) {
        const HttpAnswer reply = HttpGet(serving.Port(), "/api/site");
        EXPECT_EQ(reply.status, 200) << request;
    }
}

}  // namespace
}  // namespace e2e
