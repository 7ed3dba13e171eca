#include "tools/drvhost/site_run.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "host/sp_modbus.h"
#include "tools/common/command_line.h"
#include "tools/drvhost/bench_sink.h"
#include "tools/drvhost/device_control.h"
#include "tools/drvhost/device_setup.h"
#include "tools/drvhost/distinct_files.h"
#include "tools/drvhost/history_store.h"
#include "tools/drvhost/host_settings.h"
#include "tools/drvhost/line_poller.h"
#include "tools/drvhost/plugin_loader.h"
#include "tools/drvhost/publisher.h"
#include "tools/drvhost/rtu_line.h"
#include "tools/drvhost/run_history.h"
#include "tools/drvhost/site_file.h"
#include "tools/qk52v-sim/embedded_simulator.h"

namespace drvhost {
namespace {

constexpr double kReopenLimitSeconds = 60;

// Standard error for every line thread: whole lines, never interleaved.
class Console {
public:
    void Say(const std::string& line) { Write("drvhost: " + line + "\n"); }
    void Write(const std::string& text) {
        const std::lock_guard<std::mutex> lock(mutex_);
        std::cerr << text << std::flush;
    }

private:
    std::mutex mutex_;
};

std::string Fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Seconds for people: "5 s", "0.5 s".
std::string SecondsText(double seconds) {
    return (seconds == static_cast<double>(static_cast<long long>(seconds))
                ? std::to_string(static_cast<long long>(seconds))
                : Fixed(seconds, 1)) +
           " s";
}

// One monitor of the site and what the host keeps for it.
struct Monitor {
    SiteDevice config;
    std::string port;  // of its line, for messages
    DevicePtr created;
    SPModbus* device = nullptr;
    EventLog log;
    std::unique_ptr<QueuedTransport> transport;
    std::unique_ptr<BenchSink> sink;
    unsigned long completed = 0;
    Clock::TimePoint offlineSince{};

    std::string Name() const {
        return "line " + port + " slave " + std::to_string(config.slave) + " (data id " +
               std::to_string(config.dataId) + ")";
    }
};

struct Line {
    const SiteLine* config = nullptr;
    std::string port;
    std::unique_ptr<qk52v_sim::EmbeddedSimulator> simulator;
    std::unique_ptr<RtuLine> rtu;
    std::unique_ptr<LinePoller> poller;
    std::vector<Monitor*> monitors;
    bool failed = false;  // its thread ended on an error
};

class SiteRun {
public:
    SiteRun(const HostOptions& options, const std::atomic<bool>& stop)
        : options_(options), stop_(stop) {}

    int Run() {
        const SiteConfig site = LoadSiteFile(options_.site);
        RefuseSharedEventsFile(options_.events, FilesOf(site));
        const auto mqtt =
            LoadMqttSettings(MqttRoot(site), site.path, options_.mqtt, MqttWhere(site));
        if (mqtt && options_.history.empty()) {
            throw tools::UsageError("publishing to a broker needs --history FILE for its outbox");
        }
        history_ = OpenHistory(options_.history, options_.historyKeepSeconds);
        if (mqtt) {
            publisher_ = std::make_unique<Publisher>(
                *mqtt, site.lines.front().devices.front().dataId, options_.history, Say());
            history_->SetCompanion(&publisher_->Companion());
        }
        if (!options_.events.empty()) log_.Open(options_.events, Say());
        for (const SiteLine& line : site.lines) SetUpLine(line);
        for (auto& monitor : monitors_) Restore(*monitor);
        for (auto& line : lines_) OpenLine(*line);

        std::vector<std::thread> threads;
        threads.reserve(lines_.size());
        for (auto& line : lines_) threads.emplace_back([this, &line] { Poll(*line); });
        for (auto& thread : threads) thread.join();

        if (history_ && !FinishHistory(*history_, Say())) historyLost_ = true;
        publisher_.reset();
        return Status();
    }

private:
    std::function<void(const std::string&)> Say() {
        return [this](const std::string& line) { console_.Say(line); };
    }

    // The site's broker where a settings file would hold it.
    static Json::Value MqttRoot(const SiteConfig& site) {
        Json::Value root(Json::objectValue);
        if (!site.mqtt.isNull()) root["mqtt"] = site.mqtt;
        return root;
    }

    // How the broker's messages name the site file: at its "mqtt" key when
    // it has one (the broker may come from --mqtt alone).
    static std::string MqttWhere(const SiteConfig& site) {
        std::string where = "site file " + site.path;
        if (site.mqttLine > 0) where += ", line " + std::to_string(site.mqttLine);
        return where;
    }

    std::vector<NamedFile> FilesOf(const SiteConfig& site) const {
        std::vector<NamedFile> files = HistoryFiles(options_.history);
        files.push_back({"site file", site.path});
        for (const SiteLine& line : site.lines) {
            if (!line.simulate) files.push_back({"serial port", line.port});
            for (const SiteDevice& device : line.devices) {
                files.push_back({"plug-in", device.plugin});
                files.push_back({"settings file", device.settings});
            }
        }
        return files;
    }

    LoadedPlugin& Plugin(const std::string& path) {
        auto& loaded = plugins_[path];
        if (!loaded) loaded = std::make_unique<LoadedPlugin>(path);
        return *loaded;
    }

    // Creates and configures the line's devices; the port is opened once
    // every device of the site has been accepted.
    void SetUpLine(const SiteLine& config) {
        auto line = std::make_unique<Line>();
        line->config = &config;
        line->port = config.simulate ? "simulate" : config.port;
        for (const SiteDevice& device : config.devices) {
            line->monitors.push_back(&AddMonitor(device, line->port));
        }
        lines_.push_back(std::move(line));
    }

    Monitor& AddMonitor(const SiteDevice& config, const std::string& port) {
        auto monitor = std::make_unique<Monitor>();
        monitor->config = config;
        monitor->port = port;
        monitor->created = Plugin(config.plugin).CreateDevice();
        monitor->device = dynamic_cast<SPModbus*>(monitor->created.get());
        if (monitor->device == nullptr) {
            throw tools::UsageError("plug-in " + config.plugin +
                                    " created a device that is not a Modbus RTU device");
        }
        monitor->log = log_.ForDevice(config.dataId);
        monitor->transport = std::make_unique<QueuedTransport>(monitor->log);
        monitor->sink = std::make_unique<BenchSink>(monitor->log, clock_, history_.get(), Say());
        monitor->sink->SetStoreLock(&storeLock_);
        if (publisher_) monitor->sink->SetPublisher(publisher_.get());
        SPModbus& device = *monitor->device;
        device.AttachTransport(monitor->transport.get());
        device.AttachHost(monitor->sink.get());
        device.SetSlaveAddr(static_cast<std::uint8_t>(config.slave));
        device.SetDataId(config.dataId);
        const HostSettings settings = LoadHostSettings(config.settings);
        if (!options_.events.empty()) {
            const std::string map = SignalMapFile(settings.device, config.workdir, device.DataId(),
                                                  device.DeviceType());
            RefuseSharedEventsFile(options_.events, {{"signal map file", map}});
        }
        ConfigureDevice(device, settings, config.settings, config.workdir);
        monitors_.push_back(std::move(monitor));
        return *monitors_.back();
    }

    void Restore(Monitor& monitor) {
        if (!history_) return;
        const auto stored = history_->Newest(monitor.config.dataId);
        if (!stored) return;
        const std::string name = monitor.Name();
        if (RestoreRecord(*monitor.device, *stored, *monitor.sink,
                          [&](const std::string& line) { console_.Say(name + ": " + line); })) {
            monitor.log.Document(0, ReadDocument(*monitor.device));
        }
    }

    void OpenLine(Line& line) {
        const SiteLine& config = *line.config;
        if (config.simulate) {
            std::vector<int> slaves;
            for (const Monitor* monitor : line.monitors) slaves.push_back(monitor->config.slave);
            line.simulator = std::make_unique<qk52v_sim::EmbeddedSimulator>(slaves);
            line.port = line.simulator->Port();
            for (Monitor* monitor : line.monitors) monitor->port = line.port;
            console_.Say("simulator serving " + std::to_string(slaves.size()) +
                         (slaves.size() == 1 ? " slave" : " slaves") + " on " + line.port);
        }
        double shortest = line.monitors.front()->config.intervalSeconds;
        for (const Monitor* monitor : line.monitors) {
            shortest = std::min(shortest, monitor->config.intervalSeconds);
        }
        LineSettings settings{line.port, config.baud, config.parity, config.timeoutMs};
        settings.stopBits = config.stopBits;
        settings.silenceSeconds = FrameSilenceSeconds(config);
        settings.reopenFirstSeconds = shortest;
        settings.reopenLimitSeconds = std::max(shortest, kReopenLimitSeconds);
        line.rtu = std::make_unique<RtuLine>(settings, clock_, &stop_);
        BusPolicy policy;
        policy.offlineAfterCycles = config.offlineAfterCycles;
        policy.backoffSeconds = config.backoffSeconds;
        policy.backoffLimitSeconds = config.backoffLimitSeconds;
        line.poller =
            std::make_unique<LinePoller>(*line.rtu, clock_, stop_, config.retries, policy);
        for (Monitor* monitor : line.monitors) {
            monitor->transport->SetPortOpen(true);
            line.poller->Add(*monitor->device, *monitor->transport, monitor->log,
                             monitor->config.intervalSeconds);
        }
    }

    void Poll(Line& line) {
        const auto started = clock_.Now();
        try {
            line.poller->Run(options_.cycles,
                             [&](const LineCycle& turn) { CycleEnded(line, turn); });
        } catch (const std::exception& error) {
            line.failed = true;
            console_.Say("line " + line.port + " stopped: " + error.what());
        }
        const WireCount& wire = line.rtu->Wire();
        const double elapsed = std::chrono::duration<double>(clock_.Now() - started).count();
        // The wire's share: what the frames and silences take at the line's
        // speed, over the time the line was polled. On a pseudo-terminal
        // whose far end does not pace its replies it can pass 100 %.
        console_.Say("line " + line.port + ": " + std::to_string(wire.exchanges) +
                     " exchanges in " + Fixed(elapsed, 3) + " s; frames and silences take " +
                     Fixed(wire.busySeconds, 3) + " s at " + std::to_string(line.config->baud) +
                     " baud: wire busy " +
                     Fixed(elapsed > 0 ? 100 * wire.busySeconds / elapsed : 0, 1) + " %; " +
                     std::to_string(wire.dropped) + " stray replies dropped");
    }

    void CycleEnded(Line& line, const LineCycle& turn) {
        Monitor& monitor = *line.monitors.at(turn.index);
        const DeviceTurns& turns = *turn.turns;
        if (publisher_) {
            const std::lock_guard<std::mutex> lock(storeLock_);
            publisher_->CycleEnded(monitor.config.dataId, !turns.Offline(), clock_.WallSeconds());
        }
        // A device that is back says so before its document.
        Report(monitor, turn);
        if (turn.result.completed) {
            ++monitor.completed;
            monitor.log.Document(turn.cycle, ReadDocument(*monitor.device));
        }
        console_.Write(SummaryLine(monitor, turn));
    }

    // The events and the lines for people when a device drops off or is back.
    void Report(Monitor& monitor, const LineCycle& turn) {
        const DeviceTurns& turns = *turn.turns;
        const auto now = clock_.Now();
        Json::Value event(Json::objectValue);
        event["slave"] = monitor.config.slave;
        event["cycle"] = static_cast<Json::UInt64>(turn.cycle);
        switch (turn.change) {
            case DeviceTurns::Change::WentOffline:
                monitor.offlineSince = now;
                event["event"] = "offline";
                event["cyclesWithoutAnswer"] = turns.CyclesWithoutAnswer();
                event["retrySeconds"] = turns.Backoff();
                monitor.log.Event(event);
                console_.Say(monitor.Name() + " offline after " +
                             std::to_string(turns.CyclesWithoutAnswer()) +
                             " cycles without an answer; tried again every " +
                             SecondsText(turns.Backoff()) + ", doubling up to " +
                             SecondsText(turns.Policy().backoffLimitSeconds));
                break;
            case DeviceTurns::Change::CameBack: {
                const double away =
                    std::chrono::duration<double>(now - monitor.offlineSince).count();
                event["event"] = "online";
                event["offlineMs"] = static_cast<Json::Int64>(std::llround(away * 1000));
                monitor.log.Event(event);
                console_.Say(monitor.Name() + " back online after " + Fixed(away, 1) +
                             " s offline");
                break;
            }
            case DeviceTurns::Change::None:
                break;
        }
    }

    // "slave 2 data id 102 online: cycle 7 in 0.153 s" and the like.
    static std::string SummaryLine(const Monitor& monitor, const LineCycle& turn) {
        const DeviceTurns& turns = *turn.turns;
        std::string line = "slave " + std::to_string(monitor.config.slave) + " data id " +
                           std::to_string(monitor.config.dataId) + " ";
        if (turns.Offline()) {
            line += "offline";
        } else if (turn.result.answered > 0) {
            line += "online";
        } else {
            line += "not answering";
        }
        line += ": cycle " + std::to_string(turn.cycle);
        if (turn.result.completed) {
            line += " in " + Fixed(turn.result.seconds, 3) + " s";
        } else {
            line += " failed: " + turn.result.error;
        }
        if (turns.Offline()) line += "; next try in " + SecondsText(turns.Backoff());
        return line + "\n";
    }

    int Status() {
        bool failed = log_.Failed() || historyLost_;
        for (const auto& line : lines_) failed = failed || line->failed;
        if (options_.cycles.value_or(1) == 0) return failed ? 1 : 0;
        for (const auto& monitor : monitors_) {
            if (monitor->completed != 0) continue;
            console_.Say(monitor->Name() + ": no polling cycle completed");
            failed = true;
        }
        return failed ? 1 : 0;
    }

    const HostOptions& options_;
    const std::atomic<bool>& stop_;
    SystemClock clock_;
    Console console_;
    EventLog log_;
    std::mutex storeLock_;  // the history and the publisher, shared by the lines
    std::unique_ptr<HistoryStore> history_;
    std::unique_ptr<Publisher> publisher_;
    // Devices go before the plug-ins that made them.
    std::map<std::string, std::unique_ptr<LoadedPlugin>> plugins_;
    std::vector<std::unique_ptr<Monitor>> monitors_;
    std::vector<std::unique_ptr<Line>> lines_;
    bool historyLost_ = false;
};

}  // namespace

int RunSite(const HostOptions& options, const std::atomic<bool>& stop) {
    return SiteRun(options, stop).Run();
}

}  // namespace drvhost
