/*
 * Starts the simulator and drvhost as child processes and turns what they leave in a temporary
 * folder into values a test can compare. A simulator's constructor returns only after its output
 * has reported ready, so a host can be started right after it. The command builders name
 * events.jsonl, the runners send output to host.out and host.err, and CollectRun reads all three
 * back, so these names must change together.
 */
#include "tests/support/e2e_support.h"

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cctype>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <json/reader.h>

namespace e2e {

void WriteText(const std::string& path, const std::string& text) {
    // An output stream creates no folders, so they come first. The temporary stream closes at the
    // end of its statement, so a program started next reads the whole text.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::vector<Json::Value> ReadJsonLines(const std::string& path, bool tornTail) {
    std::vector<Json::Value> values;
    const std::string text = ReadText(path);
    const auto lines = Lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        Json::Value value;
        // A last line that parses is kept even without its newline. One that fails is dropped only
        // if tornTail is set and no newline ends the text; a broken line anywhere else throws.
        if (Json::Reader().parse(lines[i], value, false)) {
            values.push_back(value);
        } else if (!(tornTail && i + 1 == lines.size() && text.back() != '\n')) {
            throw std::runtime_error("not JSON: " + lines[i]);
        }
    }
    return values;
}

std::string SiteLineText(const std::string& port, const std::vector<SiteMonitor>& monitors,
                         const std::string& extra) {
    // The text is YAML, so indentation carries the structure: extra must indent its keys by four
    // spaces and end with a newline, or "devices:" would join its last line.
    std::string text = "  - port: " + port + "\n    timeout: 300\n" + extra + "    devices:\n";
    for (const SiteMonitor& monitor : monitors) {
        text += "      - plugin: " + std::string(QK_PLUGIN_PATH) +
                "\n        slave: " + std::to_string(monitor.slave) +
                "\n        dataId: " + std::to_string(monitor.dataId) + "\n        interval: 0.2\n";
    }
    return text;
}

std::vector<std::string> SiteCommand(const TempDir& dir, const std::string& site,
                                     const std::vector<std::string>& options) {
    WriteText(dir / "site.yaml", site);
    std::filesystem::remove(dir / "events.jsonl");
    std::vector<std::string> argv{QK_DRVHOST_PATH, "--site", dir / "site.yaml", "--events",
                                  dir / "events.jsonl"};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
}

HostRun RunSite(const TempDir& dir, const std::string& site,
                const std::vector<std::string>& options) {
    ChildProcess host(SiteCommand(dir, site, options), dir / "host.out", dir / "host.err");
    // The files are read only after Wait returns, because CollectRun accepts no half-written event
    // line.
    return CollectRun(dir, host.Wait(std::chrono::seconds(60)));
}

std::vector<std::string> OwnTemperatures(const TempDir& dir, const std::vector<int>& slaves) {
    std::vector<std::string> options{"--slaves"};
    std::string list;
    for (const int slave : slaves) list += (list.empty() ? "" : ",") + std::to_string(slave);
    options.push_back(list);
    for (const int slave : slaves) {
        const std::string file = dir / ("slave" + std::to_string(slave) + ".json");
        // Slave 3 gets {"4245": 203} in slave3.json and the option pair "--registers", "3=" plus
        // that file's path.
        WriteText(file, "{\"4245\": " + std::to_string(200 + slave) + "}");
        options.push_back("--registers");
        options.push_back(std::to_string(slave) + "=" + file);
    }
    return options;
}

int Tenths(const Json::Value& document) {
    // Rounds instead of truncating: a value such as 20.3 has no exact binary form, and a product
    // just under 203 would be cut to 202.
    return static_cast<int>(std::lround(document["环境温度"].asDouble() * 10));
}

std::map<int, std::vector<int>> TemperaturesByDataId(const HostRun& run) {
    std::map<int, std::vector<int>> found;
    for (const Json::Value& document : run.Documents()) {
        found[document["dataId"].asInt()].push_back(Tenths(document["doc"]));
    }
    return found;
}

// A final newline adds no empty line: "a\nb\n" gives two lines, and an empty text gives none.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::string TestNameOf(const std::string& what) {
    std::string name = what;
    for (char& c : name) {
        // The cast is needed because isalnum is undefined for negative char values, which bytes of
        // non-ASCII text can be. Texts that differ only in punctuation give the same name: "a-b"
        // and "a b" both become "a_b".
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

Simulator::Simulator(const TempDir& dir, const std::vector<std::string>& options)
    : port_(dir / "line"), logPath_(dir / "sim.log") {
    // The simulator appends: the log holds this run's requests alone.
    std::filesystem::remove(logPath_);
    std::vector<std::string> argv{QK_SIM_PATH, "--pty", port_, "--log", logPath_};
    argv.insert(argv.end(), options.begin(), options.end());
    const std::string out = dir / "sim.out";
    process_ = std::make_unique<ChildProcess>(argv, out, dir / "sim.err");
    if (!WaitUntil([&] { return ReadText(out).find("ready") != std::string::npos; },
                   std::chrono::seconds(10))) {
        throw std::runtime_error("the simulator did not get ready: " + ReadText(dir / "sim.err"));
    }
}

SimulatorServer::SimulatorServer(const TempDir& dir, const std::string& name,
                                 const std::vector<std::string>& options, int port)
    : logPath_(dir / (name + ".log")) {
    std::filesystem::remove(logPath_);
    std::vector<std::string> argv{QK_SIM_PATH, "--listen", "127.0.0.1:" + std::to_string(port),
                                  "--log", logPath_};
    argv.insert(argv.end(), options.begin(), options.end());
    const std::string out = dir / (name + ".out");
    // An earlier server of the same name left its ready line here, and the wait below must not
    // take that port for the new one.
    std::filesystem::remove(out);
    process_ = std::make_unique<ChildProcess>(argv, out, dir / (name + ".err"));
    // "qk52v-sim: slave 1 ready on tcp://127.0.0.1:PORT"
    const std::string marker = "ready on tcp://127.0.0.1:";
    std::string text;
    // Waits for the newline, not just the marker, so that the port number is complete when it is
    // parsed. The lambda leaves the last text read in `text` for the checks after it.
    if (!WaitUntil(
            [&] {
                text = ReadText(out);
                return text.find('\n') != std::string::npos;
            },
            std::chrono::seconds(10)) ||
        text.find(marker) == std::string::npos) {
        throw std::runtime_error("the simulator did not get ready: " +
                                 ReadText(dir / (name + ".err")));
    }
    port_ = std::stoi(text.substr(text.find(marker) + marker.size()));
    url_ = "tcp://127.0.0.1:" + std::to_string(port_);
}

int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed sin_port makes bind pick a free port, and getsockname then reads it back. The
    // descriptor is tested first, so a failed socket call goes straight to the throw.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) close(fd);
        throw std::runtime_error("no free port of 127.0.0.1");
    }
    close(fd);
    return ntohs(address.sin_port);
}

std::vector<Json::Value> HostRun::Named(const std::string& event) const {
    std::vector<Json::Value> found;
    // An entry without an "event" key reads as an empty name, so it matches no named event.
    std::copy_if(events.begin(), events.end(), std::back_inserter(found),
                 [&](const Json::Value& entry) { return entry["event"].asString() == event; });
    return found;
}

std::vector<std::string> HostCommand(const TempDir& dir, const std::vector<std::string>& options) {
    // drvhost appends to its events file; each run starts with none.
    std::filesystem::remove(dir / "events.jsonl");
    std::vector<std::string> argv{QK_DRVHOST_PATH, "--plugin", QK_PLUGIN_PATH, "--events",
                                  dir / "events.jsonl"};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
}

// Call this once the host has ended. It also serves a test that starts HostCommand itself,
// provided the output goes to host.out and host.err.
HostRun CollectRun(const TempDir& dir, int status) {
    HostRun run;
    run.status = status;
    run.out = ReadText(dir / "host.out");
    run.err = ReadText(dir / "host.err");
    run.events = ReadJsonLines(dir / "events.jsonl");
    return run;
}

HostRun RunHost(const TempDir& dir, const std::vector<std::string>& options) {
    ChildProcess host(HostCommand(dir, options), dir / "host.out", dir / "host.err");
    return CollectRun(dir, host.Wait(std::chrono::seconds(30)));
}

std::string InDir(std::string text, const TempDir& dir) {
    // With the folder /tmp/x, "1=@/a.json" becomes "1=/tmp/x/a.json".
    for (auto at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
        text.replace(at, 1, dir.Path());
    }
    return text;
}

}  // namespace e2e
