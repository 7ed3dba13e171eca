// drvhost's HTTP server against the simulator: a real Prometheus scrapes
// /metrics and returns each device's voltages; promtool accepts the page;
// bad requests get their status while polling goes on, and an API request is
// answered with ten keep-alive clients and a slowloris connected.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "tests/e2e/http_client.h"
#include "tests/support/e2e_support.h"

namespace e2e {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The device count shared by the site file, AllOnline, the Prometheus result and the polling
// check. The tests also spell out data ids, such as 102 and the set 101 to 104, so changing the
// count means changing those too.
constexpr unsigned long kDevices = 4;

// drvhost polling four simulated monitors on one line, serving HTTP on a free
// port of loopback that it says on standard error.
class HostWithHttp {
public:
    // Writes the site file, starts drvhost on it and returns only once drvhost has said its port,
    // so a test can use Port() at once. It throws when nothing was said within 20 s; ~HostWithHttp
    // does not run then, only the destructor of host_.
    explicit HostWithHttp(const TempDir& dir) {
        std::string site = "lines:\n  - port: simulate\n    timeout: 300\n    devices:\n";
        for (unsigned long k = 1; k <= kDevices; ++k) {
            // For k = 2 this gives slave 2 with data id 102.
            site += "      - plugin: " + std::string(QK_PLUGIN_PATH) +
                    "\n        slave: " + std::to_string(k) +
                    "\n        dataId: " + std::to_string(100 + k) + "\n        interval: 0.5\n";
        }
        WriteText(dir / "site.yaml", site);
        // Port 0 has the system pick a free port, so the real one is known only from what drvhost
        // writes to host.err.
        host_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{QK_DRVHOST_PATH, "--site", dir / "site.yaml", "--members",
                                     std::string(QK_EXAMPLES_DIR) + "/qk52v_dr.members.yaml",
                                     "--http", "127.0.0.1:0"},
            dir / "host.out", dir / "host.err");
        // Loopback unless an address is given.
        const bool said = WaitUntil(
            [&] {
                const std::string err = ReadText(dir / "host.err");
                const std::optional<int> serving = ServingPort(err);
                // An empty `serving` ends the test before it is dereferenced. The slash after the
                // port closes the number: without it, port 4321 would also match a line that says
                // 43210.
                if (!serving || err.find("drvhost: http: serving on http://127.0.0.1:" +
                                         std::to_string(*serving) + "/") == std::string::npos) {
                    return false;
                }
                port_ = *serving;
                return true;
            },
            seconds(20));
        if (!said)
            throw std::runtime_error("drvhost did not say its port: " + ReadText(dir / "host.err"));
    }
    ~HostWithHttp() {
        // Each test declares its TempDir before the host, so this runs first and the directory is
        // still there while drvhost shuts down. The exit status is not checked here.
        host_->Signal(SIGTERM);
        host_->Wait(seconds(20));
    }
    int Port() const { return port_; }
    ChildProcess& Process() { return *host_; }

private:
    // A pointer, since the process can start only after the constructor's body has written the
    // site file.
    std::unique_ptr<ChildProcess> host_;
    int port_ = 0;
};

// Uses EXPECT, as ASSERT cannot be used in a function that returns a value: after a failed parse
// the caller carries on. Inside a WaitUntil, one unparsable reply therefore fails the test even if
// a later try succeeds.
Json::Value JsonOf(const std::string& text) {
    Json::Value json;
    EXPECT_TRUE(Json::Reader().parse(text, json)) << text;
    return json;
}

// Completed cycles of all devices, as /api/site gives them.
unsigned long CyclesCompleted(int port) {
    const Json::Value site = JsonOf(HttpGet(port, "/api/site").body);
    unsigned long cycles = 0;
    for (const Json::Value& device : site["devices"])
        cycles += device["cyclesCompleted"].asUInt64();
    return cycles;
}

bool AllOnline(int port) {
    const Json::Value site = JsonOf(HttpGet(port, "/api/site").body);
    // Checked before the loop, which would pass an empty or absent device list as all online.
    if (site["devices"].size() != kDevices) return false;
    for (const Json::Value& device : site["devices"]) {
        if (!device["online"].asBool()) return false;
    }
    return true;
}

// Gives what Wait returns for the shell. Output is discarded, so a command whose output matters
// has to redirect it itself.
int Shell(const std::string& command) {
    ChildProcess child({"/bin/sh", "-c", command}, "/dev/null", "/dev/null");
    return child.Wait(seconds(60));
}

TEST(HttpServer, PrometheusScrapesEachDevicesVoltages) {
    TempDir dir;
    HostWithHttp host(dir);
    ASSERT_TRUE(WaitUntil([&] { return AllOnline(host.Port()); }, seconds(20)));

    const HttpAnswer metrics = HttpGet(host.Port(), "/metrics");
    ASSERT_EQ(metrics.status, 200);
    EXPECT_NE(metrics.head.find("text/plain; version=0.0.4"), std::string::npos) << metrics.head;
    // promtool reads the page from standard input, hence the file; its own output goes to
    // promtool.txt for the failure message.
    WriteText(dir / "metrics.txt", metrics.body);
    EXPECT_EQ(Shell("promtool check metrics < " + dir / "metrics.txt" + " > " +
                    dir / "promtool.txt" + " 2>&1"),
              0)
        << ReadText(dir / "promtool.txt");

    const int prometheusPort = FreePort();
    // Prometheus scrapes once a minute by default, longer than the 30 s waited below. The timeout
    // is set as well because it may not exceed the interval.
    WriteText(dir / "prometheus.yml",
              "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
              "scrape_configs:\n  - job_name: drvhost\n    static_configs:\n"
              "      - targets: ['127.0.0.1:" +
                  std::to_string(host.Port()) + "']\n");
    ChildProcess prometheus({"/usr/bin/prometheus", "--config.file=" + dir / "prometheus.yml",
                             "--storage.tsdb.path=" + dir / "tsdb",
                             "--web.listen-address=127.0.0.1:" + std::to_string(prometheusPort)},
                            dir / "prometheus.out", dir / "prometheus.err");
    ASSERT_TRUE(WaitUntil(
        [&] {
            // While Prometheus starts, a connection may be refused or /-/ready may answer with
            // another status; both count as not yet ready, and the wait tries again.
            try {
                return HttpGet(prometheusPort, "/-/ready", seconds(1)).status == 200;
            } catch (const std::exception&) {
                return false;
            }
        },
        seconds(30)))
        << ReadText(dir / "prometheus.err");

    // Phase A of feed A: the simulator's 230 V, swinging by 1.2 V.
    const std::string query =
        "/api/v1/query?query=drvhost_voltage_volts%7Bfeed%3D%22A%22%2Cphase%3D%22a%22%7D";
    // Declared outside the wait so that the reply that ended it is the one checked below. The
    // result stays empty until a scrape has been stored.
    Json::Value result;
    ASSERT_TRUE(WaitUntil(
        [&] {
            result = JsonOf(HttpGet(prometheusPort, query).body)["data"]["result"];
            return result.size() == kDevices;
        },
        seconds(30)))
        << ReadText(dir / "prometheus.err");
    // With exactly four series, equality with four distinct ids proves that each device appears
    // once.
    std::set<std::string> dataIds;
    for (const Json::Value& series : result) {
        dataIds.insert(series["metric"]["data_id"].asString());
        EXPECT_EQ(series["metric"]["job"], "drvhost");
        // Prometheus gives a sample as a pair of time and value, the value being a string.
        const double volts = std::stod(series["value"][1].asString());
        // 230 - 1.2 = 228.8 and 230 + 1.2 = 231.2.
        EXPECT_GE(volts, 228.8) << series.toStyledString();
        EXPECT_LE(volts, 231.2) << series.toStyledString();
    }
    EXPECT_EQ(dataIds, (std::set<std::string>{"101", "102", "103", "104"}));
    prometheus.Signal(SIGTERM);
    EXPECT_EQ(prometheus.Wait(seconds(20)), 0);
}

TEST(HttpServer, ApiGivesTheSimulatorsValues) {
    TempDir dir;
    HostWithHttp host(dir);
    ASSERT_TRUE(WaitUntil([&] { return AllOnline(host.Port()); }, seconds(20)));
    const Json::Value device = JsonOf(HttpGet(host.Port(), "/api/device/102").body);
    EXPECT_EQ(device["identity"]["hardwareCode"], 0x52);
    EXPECT_EQ(device["identity"]["softwareVersion"], 0x0103);
    // The sum is 0x12346, or 74566.
    EXPECT_EQ(device["identity"]["serial"], 0x10000 + 0x2345 + 1);
    EXPECT_EQ(device["feeds"]["A"].size(), 24u);  // 22 quantities, two unbalance figures
    EXPECT_EQ(device["feeds"]["B"].size(), 24u);
    EXPECT_EQ(device["monitor"].size(), 2u);  // temperature and humidity
    EXPECT_EQ(device["states"].size(), 7u);
    EXPECT_EQ(device["valuesCurrent"], true);
    const Json::Value document = JsonOf(HttpGet(host.Port(), "/api/device/102/document").body);
    EXPECT_TRUE(document.isMember("更新时间"));
    EXPECT_EQ(document["AlertArray"].size(), 9u);
}

TEST(HttpServer, BadRequestsGetTheirStatusAndPollingGoesOn) {
    TempDir dir;
    HostWithHttp host(dir);
    const int port = host.Port();
    ASSERT_TRUE(WaitUntil([&] { return AllOnline(port); }, seconds(20)));
    // The rows also pin how close cases differ: a known method that is not allowed gets 405, an
    // unknown one 400, and an encoded dot or slash is refused like a plain "..". The last row
    // announces 100000 bytes but sends none, so its 413 has to come from the header alone.
    const struct {
        const char* what;
        std::string request;
        int status;
    } kCases[] = {
        {"POST", "POST /api/site HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405},
        {"PUT", "PUT /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405},
        {"DELETE", "DELETE / HTTP/1.1\r\nHost: x\r\n\r\n", 405},
        {"an unknown method", "BREW / HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"..", "GET /api/../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"encoded ..", "GET /api/%2e%2e/site HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"an encoded slash", "GET /api/device/101%2fdocument HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"a malformed query", "GET /metrics?a=%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"a query given twice", "GET /api/site?a=1&a=2 HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"an unknown path", "GET /etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"a huge header",
         "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n", 431},
        {"a huge URL", "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
        {"a body", "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n", 413},
    };
    // Taken before the first bad request, so cycles completed during them count too.
    const unsigned long before = CyclesCompleted(port);
    for (const auto& c : kCases) {
        // A new connection for each case, as the server closes one after an error reply.
        RawConnection connection(port);
        connection.Send(c.request);
        const HttpAnswer answer = connection.Read(seconds(10));
        EXPECT_EQ(answer.status, c.status) << c.what << "\n" << answer.head;
    }
    // A client that sends half a request and then nothing is closed after
    // the server's read timeout.
    RawConnection slowloris(port);
    // No blank line ends the header, so the request stays incomplete. The 15 s below is only the
    // test's upper bound.
    slowloris.Send("GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ");
    EXPECT_TRUE(slowloris.ClosedWithin(seconds(15)));
    // The count is a sum over the devices: from 20 the wait ends at 28, two cycles a device on
    // average.
    EXPECT_TRUE(
        WaitUntil([&] { return CyclesCompleted(port) >= before + 2 * kDevices; }, seconds(20)))
        << "polling stopped";
}

// Twelve connections are open at once: ten idle ones, the slowloris and the one HttpGet makes.
// Many more could meet the cap of 16 for one address that http_limits_test.cpp checks.
TEST(HttpServer, AnsweredWithTenKeepAliveClientsAndASlowlorisConnected) {
    TempDir dir;
    HostWithHttp host(dir);
    const int port = host.Port();
    ASSERT_TRUE(WaitUntil([&] { return AllOnline(port); }, seconds(20)));
    std::vector<std::unique_ptr<RawConnection>> clients;
    for (int k = 0; k < 10; ++k) {
        clients.push_back(std::make_unique<RawConnection>(port));
        clients.back()->Send("GET /api/site HTTP/1.1\r\nHost: x\r\n\r\n");
        // Reading the reply leaves the connection idle but open, as HTTP/1.1 keeps it alive unless
        // told otherwise.
        ASSERT_EQ(clients.back()->Read(seconds(10)).status, 200) << k;
    }
    RawConnection slowloris(port);
    slowloris.Send("GET /metrics HTTP/1.1\r\nHost: x\r\n");
    const HttpAnswer answer = HttpGet(port, "/api/device/101", seconds(3));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(JsonOf(answer.body)["dataId"], 101);
    // The keep-alive clients are still served on their connections.
    for (auto& client : clients) {
        // The second request on the same connection: had the server closed it meanwhile, no 200
        // could come back.
        client->Send("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(client->Read(seconds(5)).status, 200);
    }
}

}  // namespace
}  // namespace e2e
