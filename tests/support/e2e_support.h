#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "tests/support/child_process.h"
#include "tests/support/frames.h"
#include "tests/support/temp_dir.h"

namespace e2e {

using test_support::FromHex;
using test_support::TempDir;

void WriteText(const std::string& path, const std::string& text);
// One JSON value per line; with `tornTail` a last line still being written
// is left out instead of failing.
std::vector<Json::Value> ReadJsonLines(const std::string& path, bool tornTail = false);

// qk52v-sim on a pseudo-terminal in `dir`, logging to dir/sim.log.
class Simulator {
public:
    explicit Simulator(const TempDir& dir, const std::vector<std::string>& options = {});
    const std::string& Port() const { return port_; }
    std::vector<Json::Value> Log() const { return ReadJsonLines(logPath_); }
    ChildProcess& Process() { return *process_; }

private:
    std::string port_;
    std::string logPath_;
    std::unique_ptr<ChildProcess> process_;
};

// qk52v-sim serving over TCP on the loopback (--listen), logging to
// dir/NAME.log: on a free port, or on `port` to come back where it was.
class SimulatorServer {
public:
    SimulatorServer(const TempDir& dir, const std::string& name,
                    const std::vector<std::string>& options = {}, int port = 0);
    // tcp://127.0.0.1:PORT
    const std::string& Url() const { return url_; }
    int Port() const { return port_; }
    std::vector<Json::Value> Log() const { return ReadJsonLines(logPath_); }
    ChildProcess& Process() { return *process_; }

private:
    std::string url_;
    int port_ = 0;
    std::string logPath_;
    std::unique_ptr<ChildProcess> process_;
};

// A loopback port no one listens on now (one the system just gave out).
int FreePort();

// What a drvhost run left behind.
struct HostRun {
    int status = -1;
    std::string out;
    std::string err;
    std::vector<Json::Value> events;

    std::vector<Json::Value> Named(const std::string& event) const;
    std::vector<Json::Value> Documents() const { return Named("document"); }
};

// drvhost with the built plug-in and an events file in `dir` (removed here, so
// that the run's events are all it holds), plus `options`.
std::vector<std::string> HostCommand(const TempDir& dir, const std::vector<std::string>& options);
HostRun CollectRun(const TempDir& dir, int status);
HostRun RunHost(const TempDir& dir, const std::vector<std::string>& options);

// A monitor of a site line: its slave address and data id.
struct SiteMonitor {
    int slave;
    int dataId;
};

// A line of a site file on `port` with its monitors, each due every 0.2 s,
// timeout 300 ms; `extra` holds further line keys, each on a line of its own.
std::string SiteLineText(const std::string& port, const std::vector<SiteMonitor>& monitors,
                         const std::string& extra = "");

// drvhost with the site file `site` written to dir/site.yaml and an events
// file in `dir` (removed here), plus `options`.
std::vector<std::string> SiteCommand(const TempDir& dir, const std::string& site,
                                     const std::vector<std::string>& options);
// Runs it to its end (at most 60 s) and collects what it left behind.
HostRun RunSite(const TempDir& dir, const std::string& site,
                const std::vector<std::string>& options);

// Simulator options that make slave N of `slaves` read 20.N °C (200 + N
// tenths): its own scenario in `dir` pins register 4245.
std::vector<std::string> OwnTemperatures(const TempDir& dir, const std::vector<int>& slaves);
// A document's temperature in tenths of a degree.
int Tenths(const Json::Value& document);
// Each data id's temperatures in tenths of a degree, document by document.
std::map<int, std::vector<int>> TemperaturesByDataId(const HostRun& run);

// Lines of a text.
std::vector<std::string> Lines(const std::string& text);

// The text with every '@' replaced by the folder's path: options and file
// names of a case written once for any temporary folder.
std::string InDir(std::string text, const TempDir& dir);

// A parameterised case's name made of its `what`, each character that a test
// name may not hold turned into '_'.
std::string TestNameOf(const std::string& what);
struct NameOfCase {
    template <typename Case>
    std::string operator()(const Case& info) const {
        return TestNameOf(info.param.what);
    }
};

}  // namespace e2e
