// Two sites, each a drvhost scraped by a Prometheus in agent mode that
// writes on to one central Prometheus: the central query API gives each
// site's voltages apart by their `site` label.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "tests/e2e/fleet_support.h"
#include "tests/e2e/http_client.h"

namespace e2e {
namespace {

using std::chrono::seconds;

constexpr const char* kPrometheus = "/usr/bin/prometheus";

bool Ready(int port) {
    try {
        return HttpGet(port, "/-/ready", seconds(1)).status == 200;
    } catch (const std::exception&) {
        return false;
    }
}

// A Prometheus on a free loopback port with `config`, its data in
// dir/NAME, its output in dir/NAME.err; `options` add to the command. Stopped
// and started again, it keeps its port and its data.
class Prometheus {
public:
    Prometheus(const TempDir& dir, const std::string& name, const std::string& config,
               const std::vector<std::string>& options)
        : name_(name), port_(FreePort()), err_(dir / (name + ".err")), out_(dir / (name + ".out")) {
        WriteText(dir / (name + ".yml"), config);
        command_ = {kPrometheus, "--config.file=" + dir / (name + ".yml"),
                    "--web.listen-address=127.0.0.1:" + std::to_string(port_)};
        command_.insert(command_.end(), options.begin(), options.end());
        Start();
    }
    ~Prometheus() { Stop(); }
    void Start() {
        process_ = std::make_unique<ChildProcess>(command_, out_, err_);
        if (!WaitUntil([&] { return Ready(port_); }, seconds(30)))
            throw std::runtime_error(name_ + " did not get ready: " + ReadText(err_));
    }
    void Stop() {
        if (!process_) return;
        process_->Signal(SIGTERM);
        process_->Wait(seconds(20));
        process_.reset();
    }
    int Port() const { return port_; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string Err() const { return ReadText(err_); }

private:
    std::string name_;
    int port_;
    std::string err_;
    std::string out_;
    std::vector<std::string> command_;
    std::unique_ptr<ChildProcess> process_;
};

// One site: drvhost polling the simulator as data id 1 with its pages on a
// free port and site id `id`, and an agent scraping it for the central
// Prometheus with the external label site=`agentLabel`.
class Site {
public:
    Site(const TempDir& dir, const std::string& id, const Prometheus& central,
         const std::string& agentLabel)
        : dir_(dir),
          host_(std::make_unique<ChildProcess>(
              HostCommand(dir,
                          {"--simulate", "--site-id", id, "--data-id", "1", "--interval", "0.5",
                           "--members", std::string(QK_EXAMPLES_DIR) + "/qk52v_dr.members.yaml",
                           "--http", "127.0.0.1:0"}),
              dir / "host.out", dir / "host.err")) {
        std::optional<int> port;
        if (!WaitUntil([&] { return (port = ServingPort(ReadText(dir / "host.err"))).has_value(); },
                       seconds(20)))
            throw std::runtime_error("drvhost did not say its port: " + ReadText(dir / "host.err"));
        agent_ = std::make_unique<Prometheus>(
            dir, "agent",
            FilledTemplate("fleet_agent.yml", {{"DRVHOST", "127.0.0.1:" + std::to_string(*port)},
                                               {"CENTRAL", central.Address()},
                                               {"SITE", agentLabel},
                                               {"INTERVAL", "1s"}}),
            std::vector<std::string>{"--enable-feature=agent",
                                     "--storage.agent.path=" + dir / "agent-wal"});
    }
    ~Site() {
        agent_.reset();
        host_->Signal(SIGTERM);
        host_->Wait(seconds(20));
    }
    std::string Err() const { return ReadText(dir_ / "host.err") + agent_->Err(); }

private:
    const TempDir& dir_;
    std::unique_ptr<ChildProcess> host_;
    std::unique_ptr<Prometheus> agent_;
};

// The result of an instant query (URL-encoded), at `at` when given.
Json::Value Query(const Prometheus& prometheus, const std::string& encodedQuery,
                  const std::string& at = "") {
    Json::Value json;
    Json::Reader().parse(HttpGet(prometheus.Port(), "/api/v1/query?query=" + encodedQuery +
                                                        (at.empty() ? "" : "&time=" + at))
                             .body,
                         json);
    return json["data"]["result"];
}

Prometheus Central(const TempDir& dir) {
    return Prometheus(
        dir, "central", ReadText(std::string(QK_FLEET_DIR) + "/fleet_central.yml"),
        {"--storage.tsdb.path=" + dir / "tsdb", "--web.enable-remote-write-receiver"});
}

double UnixNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(FleetAgent, CentralPrometheusTellsEachSitesVoltagesApartBySite) {
    const std::string why = MissingProgram(kPrometheus, "prometheus");
    if (!why.empty()) GTEST_SKIP() << why;
    TempDir centralDir;
    TempDir dirA;
    TempDir dirB;
    const Prometheus central(
        centralDir, "central", ReadText(std::string(QK_FLEET_DIR) + "/fleet_central.yml"),
        {"--storage.tsdb.path=" + centralDir / "tsdb", "--web.enable-remote-write-receiver"});
    // The agents' label given values of its own, to tell which a series
    // carries: drvhost's own site stays on drvhost's series (an external
    // label never replaces one), the agent's goes on the series it makes
    // itself (up), which would otherwise be one series for both sites.
    const Site siteA(dirA, "site-a", central, "agent-a");
    const Site siteB(dirB, "site-b", central, "agent-b");

    // Phase A of feed A: the simulator's 230 V, swinging by 1.2 V.
    const std::string query = "drvhost_voltage_volts%7Bfeed%3D%22A%22%2Cphase%3D%22a%22%7D";
    Json::Value result;
    ASSERT_TRUE(WaitUntil(
        [&] {
            result = Query(central, query);
            return result.size() >= 2;
        },
        seconds(40)))
        << central.Err() << siteA.Err() << siteB.Err();
    std::map<std::string, int> bySite;
    for (const Json::Value& series : result) {
        ++bySite[series["metric"]["site"].asString()];
        EXPECT_EQ(series["metric"]["data_id"], "1") << series.toStyledString();
        EXPECT_EQ(series["metric"]["job"], "drvhost") << series.toStyledString();
        const double volts = std::stod(series["value"][1].asString());
        EXPECT_GE(volts, 228.8) << series.toStyledString();
        EXPECT_LE(volts, 231.2) << series.toStyledString();
    }
    EXPECT_EQ(bySite, (std::map<std::string, int>{{"site-a", 1}, {"site-b", 1}}));

    // One site asked for alone: the label selects it and nothing else.
    const Json::Value onlyB =
        Query(central, "drvhost_voltage_volts%7Bsite%3D%22site-b%22%2Cfeed%3D%22A%22%7D");
    ASSERT_EQ(onlyB.size(), 3u);  // phases a, b and c
    for (const Json::Value& series : onlyB) EXPECT_EQ(series["metric"]["site"], "site-b");

    std::map<std::string, int> upBySite;
    for (const Json::Value& series : Query(central, "up%7Bjob%3D%22drvhost%22%7D"))
        ++upBySite[series["metric"]["site"].asString()];
    EXPECT_EQ(upBySite, (std::map<std::string, int>{{"agent-a", 1}, {"agent-b", 1}}));
}

TEST(FleetAgent, SamplesOfTheCentralsOutageArriveWhenItIsBack) {
    const std::string why = MissingProgram(kPrometheus, "prometheus");
    if (!why.empty()) GTEST_SKIP() << why;
    TempDir centralDir;
    TempDir dirA;
    Prometheus central = Central(centralDir);
    const Site site(dirA, "site-a", central, "site-a");
    const std::string up = "drvhost_up%7Bsite%3D%22site-a%22%7D";
    ASSERT_TRUE(WaitUntil([&] { return Query(central, up).size() == 1; }, seconds(40)))
        << central.Err() << site.Err();

    central.Stop();
    // The outage itself: ten scrapes' time with the central gone.
    std::this_thread::sleep_for(seconds(10));
    const double back = UnixNow();
    central.Start();

    // The eight seconds before its return, all within the outage: the agent
    // scraped every second and kept the samples in its log.
    char at[32];
    std::snprintf(at, sizeof at, "%.3f", back - 1);
    Json::Value counted;
    EXPECT_TRUE(WaitUntil(
        [&] {
            counted = Query(central, "count_over_time(" + up + "%5B8s%5D)", at);
            return counted.size() == 1 && std::stod(counted[0]["value"][1].asString()) >= 6;
        },
        seconds(30)))
        << counted.toStyledString() << central.Err() << site.Err();
}

}  // namespace
}  // namespace e2e
