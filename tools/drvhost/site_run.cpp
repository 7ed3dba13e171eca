#include "tools/drvhost/site_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "host/sp_modbus.h"
#include "tools/common/command_line.h"
#include "tools/drvhost/config/distinct_files.h"
#include "tools/drvhost/config/host_settings.h"
#include "tools/drvhost/config/member_description.h"
#include "tools/drvhost/config/mqtt_text.h"
#include "tools/drvhost/config/mqtt_topics.h"
#include "tools/drvhost/config/network_port.h"
#include "tools/drvhost/config/site_diff.h"
#include "tools/drvhost/config/site_id.h"
#include "tools/drvhost/config/unit_ids.h"
#include "tools/drvhost/health/health_model.h"
#include "tools/drvhost/health/snapshot_store.h"
#include "tools/drvhost/line/open_line.h"
#include "tools/drvhost/line/rtu_line.h"
#include "tools/drvhost/plugin/device_control.h"
#include "tools/drvhost/plugin/device_setup.h"
#include "tools/drvhost/plugin/host_sink.h"
#include "tools/drvhost/plugin/plugin_loader.h"
#include "tools/drvhost/points/document_text.h"
#include "tools/drvhost/poll/line_poller.h"
#include "tools/drvhost/publish/publisher.h"
#include "tools/drvhost/report/console_view.h"
#include "tools/drvhost/report/failure_summary.h"
#include "tools/drvhost/report/run_console.h"
#include "tools/drvhost/serve/modbus_server.h"
#include "tools/drvhost/store/alarm_log.h"
#include "tools/drvhost/store/cycle_seq.h"
#include "tools/drvhost/store/energy_store.h"
#include "tools/drvhost/store/history_reader.h"
#include "tools/drvhost/store/history_store.h"
#include "tools/drvhost/store/plot_series.h"
#include "tools/drvhost/store/run_history.h"
#include "tools/drvhost/store/store_writer.h"
#include "tools/drvhost/web/basic_auth.h"
#include "tools/drvhost/web/web_server.h"
#include "tools/drvhost/writes/broker_writes.h"
#include "tools/drvhost/writes/write_audit.h"
#include "tools/drvhost/writes/write_audit_reader.h"
#include "tools/drvhost/writes/write_desk.h"
#include "tools/qk52v-sim/embedded_simulator.h"

namespace drvhost {
namespace {

constexpr double kReopenLimitSeconds = 60;
// How often the run's own thread looks for a stop or a reload.
constexpr std::chrono::milliseconds kSuperviseStep{50};

std::string OutcomeText(std::int32_t outcome) {
    switch (outcome) {
        case 1:
            return "1 (acknowledged)";
        case 3:
            return "3 (not confirmed by the reply)";
        case -1:
            return "-1 (no reply evaluated)";
        default:
            return std::to_string(outcome);
    }
}

// The process's working directory, where a device finds its ./ini/ files
// while it is configured. Changed here only, on the main thread: before any
// other thread of the run (line, simulator, broker) has started, and by a
// reload, while nothing else of the run opens a file by a relative path.
void EnterWorkingDirectory(const std::string& workdir) {
    if (chdir(workdir.c_str()) != 0) {
        throw tools::UsageError("cannot enter working directory " + workdir + ": " +
                                std::strerror(errno));
    }
}

// A port that exists must be a character device (a serial port or a
// pseudo-terminal); one that does not exist yet is waited for.
void RefuseNonSerialPort(const std::string& port) {
    struct stat info {};
    if (stat(port.c_str(), &info) != 0 || S_ISCHR(info.st_mode)) return;
    throw tools::UsageError("serial port " + port + " is not a serial device but a " +
                            (S_ISDIR(info.st_mode)    ? "directory"
                             : S_ISREG(info.st_mode)  ? "regular file"
                             : S_ISFIFO(info.st_mode) ? "FIFO"
                                                      : "file of another kind"));
}

// One device of the site and what the run keeps for it.
struct PolledDevice {
    SiteDevice config;
    std::string port;  // of its line, for messages
    DevicePtr created;
    SPModbus* device = nullptr;
    EventLog log;
    std::unique_ptr<QueuedTransport> transport;
    std::unique_ptr<HostSink> sink;
    std::unique_ptr<FailureSummary> failures;
    std::size_t health = 0;  // its index in the health model
    std::string warning;     // what it goes without for its alarms
    unsigned long completed = 0;
    Clock::TimePoint offlineSince{};
    RegisterBoard registers;  // its last completed cycle's, for the Modbus server

    std::string Name() const { return DeviceName(config.name, port, config.slave, config.dataId); }
};

struct Line {
    const SiteLine* config = nullptr;
    std::string port;
    std::unique_ptr<qk52v_sim::EmbeddedSimulator> simulator;
    std::unique_ptr<RtuLine> rtu;
    std::unique_ptr<LinePoller> poller;
    std::vector<PolledDevice*> devices;
    std::size_t health = 0;  // its index in the health model
    bool failed = false;     // its thread ended on an error
    SiteLine own;            // what `config` points at: the line as last read
    // Set to end the line's polling: at the run's stop, or when a reload
    // takes the line out or sets it up again.
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};  // its thread is done polling
    std::thread thread;
    // The writes desk's key of the line, for as long as it polls.
    std::size_t writeKey = 0;
};

class SiteRun {
public:
    SiteRun(const SiteConfig& site, const HostOptions& options, const std::atomic<bool>& stop,
            SiteReload reload)
        : site_(site),
          options_(options),
          stop_(stop),
          reload_(std::move(reload)),
          startDir_(std::filesystem::current_path().string()),
          // One device named on the command line shows the monitor's view.
          monitorView_(site.path.empty()) {
        health_.SetSite(site.site);
    }

    int Run() {
        // Every check that can fail on input comes before the history or the
        // events file is created or changed: a refused run leaves the file
        // system as it found it.
        RefuseSharedEventsFile(options_.events, FilesOf(site_));
        Json::Value mqttRoot(Json::objectValue);
        if (!site_.mqtt.isNull()) mqttRoot["mqtt"] = site_.mqtt;
        auto mqtt =
            LoadMqttSettings(mqttRoot, site_.mqttPath, options_.mqtt, site_.mqttWhere, Say());
        if (mqtt) ApplySiteDefaults(*mqtt, site_.mqtt, site_.site);
        if (mqtt && options_.history.empty()) {
            throw tools::UsageError("publishing to a broker needs --history FILE for its outbox");
        }
        if (mqtt) {
            RefuseLinesWithoutTopic(mqtt->prefix, site_);
            brokerPrefix_ = mqtt->prefix;
        }
        if (!site_.writes.allow.empty() && options_.history.empty()) {
            throw tools::UsageError("writes need --history FILE: every request is audited there");
        }
        for (const SiteLine& line : site_.lines) SetUpLine(line);
        siteTexts_ = ReadSettingsTexts(site_);
        for (const auto& line : lines_) OpenLine(*line);
        if (!options_.events.empty()) EventLog::CheckPath(options_.events);
        // The points go by the description's ids; discovery cannot go without.
        if (mqtt) LoadMembers(mqtt->discovery);
        OpenWeb();
        OpenModbusServer();
        // The energy counters find the powers by the description's units.
        LoadMembers(false);

        history_ =
            OpenHistory(options_.history, options_.historyKeepSeconds, options_.historyQueue, Say(),
                        options_.freeSpaceFloor ? *options_.freeSpaceFloor
                        : site_.freeSpaceFloor  ? *site_.freeSpaceFloor
                                                : SpaceFloor{});
        // Read now: a damaged history is refused before the events file opens.
        std::vector<std::optional<HistoryStore::Record>> stored;
        for (const auto& device : devices_) {
            stored.push_back(history_ ? history_->Newest(device->config.dataId) : std::nullopt);
        }
        if (history_) AttachHistoryCompanions();
        if (history_) OpenStoreWriter();
        if (writer_ && site_.writes.given) OpenWrites();
        // The pages' plots and alarm log read the file on a connection of their own.
        if (history_ && web_) historyReader_ = std::make_unique<HistoryReader>(options_.history);
        if (!options_.events.empty()) log_.Open(options_.events, Say());
        for (const auto& device : devices_) {
            AttachStores(*device, cycleSeq_ ? cycleSeq_->Last(device->config.dataId) : 0);
        }
        SetUpEnergy();
        if (mqtt) {
            publisher_ = std::make_unique<Publisher>(*mqtt, members_,
                                                     site_.lines.front().devices.front().dataId,
                                                     options_.history, Say());
            history_->AddCompanion(&publisher_->Companion());
            for (const auto& device : devices_) device->sink->SetPublisher(publisher_.get());
            std::map<std::uint32_t, std::string> names;
            for (const auto& device : devices_) {
                if (!device->config.name.empty()) {
                    names[device->config.dataId] = device->config.name;
                }
            }
            publisher_->SetNames(std::move(names));
            if (mqtt->discovery) publisher_->Discover(Discovered(), clock_.WallSeconds());
        }
        if (publisher_ && writes_ && site_.writes.broker) ListenForWrites(mqtt->prefix);
        for (std::size_t k = 0; k < devices_.size(); ++k) {
            if (stored[k]) Restore(*devices_[k], *stored[k]);
        }
        for (const std::string& line : opened_) console_.Say(line);
        if (web_ && writes_) {
            web_->ServeWrites(writes_->Port(), [this] { return clock_.WallMillis(); });
        }
        if (modbus_ && writes_) ServeModbusWrites();
        if (web_) web_->Start();
        if (modbus_) modbus_->Start();
        if (options_.write && !stop_.load()) Write(*lines_.front());

        if (writer_) writer_->Start();
        for (const auto& line : lines_) StartLine(*line);
        Supervise();
        if (writes_) writes_->Stop();
        // What the lines handed over last is committed before the end.
        if (writer_) writer_->Stop();

        web_.reset();
        modbus_.reset();
        if (history_ && !FinishHistory(*history_, Say())) historyLost_ = true;
        publisher_.reset();
        return Status();
    }

private:
    std::function<void(const std::string&)> Say() {
        return [this](const std::string& line) { console_.Say(line); };
    }

    // Every line publishes its health under its name. The site check refuses
    // a line without one when the site names a broker; --mqtt may name one
    // for a site that does not.
    static void RefuseLinesWithoutTopic(const std::string& prefix, const SiteConfig& site) {
        for (const SiteLine& line : site.lines) {
            const std::string where =
                "site file " + site.path + ", line " + std::to_string(line.fileLine) + ": ";
            if (line.name.empty()) {
                throw tools::UsageError(where +
                                        "key \"name\" is missing: the line publishes its "
                                        "health to the broker under its name");
            }
            const std::string topic = LineHealthTopic(prefix, line.name);
            if (topic.size() > kMqttTextMaxBytes) {
                throw tools::UsageError(where + "the line's topic " + topic.substr(0, 40) +
                                        "... would be " + std::to_string(topic.size()) +
                                        " bytes, more than the " +
                                        std::to_string(kMqttTextMaxBytes) + " MQTT allows");
            }
        }
    }

    // The plot series, the alarm log and the cycle numbers, written with each
    // history row.
    void AttachHistoryCompanions() {
        PlotSeries::Settings plotSettings;
        plotSettings.keepSeconds = options_.historyKeepSeconds;
        plotSettings.minuteKeepSeconds = options_.plotMinuteKeepSeconds;
        plotSettings.hourKeepSeconds = options_.plotHourKeepSeconds;
        plots_ = std::make_unique<PlotSeries>(options_.history, plotSettings);
        alarmLog_ = std::make_unique<AlarmLog>(options_.history, options_.historyKeepSeconds);
        cycleSeq_ = std::make_unique<CycleSeq>(options_.history);
        history_->AddCompanion(plots_.get());
        history_->AddCompanion(alarmLog_.get());
        history_->AddCompanion(cycleSeq_.get());
        energy_ = std::make_unique<EnergyStore>(options_.history);
        history_->AddCompanion(energy_.get());
    }

    // Each device's energy counters go on from the stored ones (none
    // without a history) and are never integrated across a gap longer than
    // the device is given before it counts as offline.
    void SetUpEnergy() {
        for (const auto& line : lines_) {
            for (PolledDevice* polled : line->devices) {
                const std::uint32_t dataId = polled->config.dataId;
                polled->sink->SetEnergy(
                    line->config->offlineAfterCycles * polled->config.intervalSeconds,
                    energy_ ? energy_->Stored(dataId) : EnergyTotals{}, energy_.get());
            }
        }
    }

    // The one writer of the history file, committing at the site's or the
    // command line's interval.
    void OpenStoreWriter() {
        StoreWriter::Settings settings;
        const double seconds = options_.commitSeconds ? *options_.commitSeconds
                               : site_.commitSeconds  ? *site_.commitSeconds
                                                      : StoreWriter::kDefaultCommitSeconds;
        settings.interval = std::chrono::duration_cast<Clock::TimePoint::duration>(
            std::chrono::duration<double>(seconds));
        settings.say = Say();
        settings.fault = [this](const std::string& line) { log_.Error(line); };
        writer_ = std::make_unique<StoreWriter>(*history_, storeLock_, clock_, settings);
    }

    // The allow-list's gate: its audit rides on the history's commits, and
    // each line carries out its writes between two chains.
    // Requests from the broker's write topics, and their results back there.
    void ListenForWrites(const std::string& prefix) {
        Publisher& publisher = *publisher_;
        brokerWrites_ = std::make_unique<BrokerWrites>(
            true, prefix, writes_->Port(),
            [&publisher](const std::string& topic, const std::string& payload) {
                publisher.Post(topic, payload);
            },
            [this] { return clock_.WallMillis(); });
        BrokerWrites& channel = *brokerWrites_;
        writes_->OnSettled([&channel](const WriteAnswer& answer) { channel.Settled(answer); });
        publisher.Listen(
            {channel.Filter(), [&channel](const std::string& topic, const std::string& payload) {
                 channel.Take(topic, payload);
             }});
    }

    void OpenWrites() {
        writeAudit_ = std::make_unique<WriteAudit>(options_.history, options_.historyKeepSeconds);
        history_->AddCompanion(writeAudit_.get());
        writeReader_ = std::make_unique<WriteAuditReader>(options_.history);
        for (const auto& line : lines_) line->writeKey = ++writeKeys_;
        writes_ = std::make_unique<WriteDesk>(site_.writes, WriteTargets(), clock_, *writer_,
                                              *writeAudit_, *writeReader_);
        if (writeAudit_->MarkedUnknown() > 0) {
            opened_.push_back(std::to_string(writeAudit_->MarkedUnknown()) +
                              " writes of the last run are unknown: it stopped before their "
                              "devices answered");
        }
        for (const auto& line : lines_) WireWrites(*line);
    }

    // The devices of the lines that poll, by the desk's keys of their lines.
    std::vector<WriteTarget> WriteTargets() const {
        std::vector<WriteTarget> targets;
        for (const auto& line : lines_) {
            if (!line->poller) continue;
            for (std::size_t k = 0; k < line->devices.size(); ++k) {
                const SiteDevice& config = line->devices[k]->config;
                targets.push_back({config.dataId, config.name, line->writeKey, k});
            }
        }
        return targets;
    }

    // The line carries out the desk's writes for it between two chains; set
    // before its thread starts.
    void WireWrites(Line& line) {
        const std::size_t key = line.writeKey;
        LinePoller::Interlude interlude;
        interlude.waiting = [this, key] { return writes_->Waiting(key); };
        interlude.run = [this, &line, key](LinePoller& poller) {
            writes_->CarryOut(key, [&line, &poller](std::size_t index, const WriteRequest& write) {
                return CarryOutWrite(*line.devices.at(index)->device, poller, index, write);
            });
        };
        line.poller->SetInterlude(std::move(interlude));
    }

    // After a reload: the lines that start get keys of their own, and the
    // desk the new allow-list and where each device now is. A run that
    // started without writes takes them at its next start.
    void RewireWrites(const std::vector<Line*>& started) {
        for (Line* line : started) {
            line->writeKey = ++writeKeys_;
            WireWrites(*line);
        }
        writes_->Replace(site_.writes, WriteTargets());
    }

    std::vector<NamedFile> FilesOf(const SiteConfig& site) const {
        std::vector<NamedFile> files = HistoryFiles(options_.history);
        if (!site.path.empty()) files.push_back({"site file", site.path});
        for (const SiteLine& line : site.lines) {
            if (!line.simulate && !IsNetworkPort(line.port)) {
                files.push_back({"serial port", line.port});
            }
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
        lines_.push_back(MakeLine(config, devices_));
        RegisterLine(*lines_.back());
    }

    // The line with its devices created and configured, kept in `devices`;
    // not yet in the health model.
    std::unique_ptr<Line> MakeLine(const SiteLine& config,
                                   std::vector<std::unique_ptr<PolledDevice>>& devices) {
        auto line = std::make_unique<Line>();
        line->own = config;
        line->config = &line->own;
        line->port = config.simulate ? "simulate" : config.port;
        for (const SiteDevice& device : config.devices) {
            devices.push_back(MakeDevice(device, line->port));
            line->devices.push_back(devices.back().get());
        }
        return line;
    }

    void RegisterLine(Line& line) {
        const SiteLine& config = *line.config;
        line.health = health_.AddLine(line.port, config.name);
        for (PolledDevice* polled : line.devices) {
            const SiteDevice& device = polled->config;
            polled->health =
                health_.AddDevice(line.health, device.dataId, device.slave, device.name);
            health_.SetWarning(polled->health, polled->warning);
            polled->failures->SetLineCheck(config.baud, config.parity, device.slave);
        }
    }

    std::unique_ptr<PolledDevice> MakeDevice(const SiteDevice& config, const std::string& port) {
        auto polled = std::make_unique<PolledDevice>();
        polled->config = config;
        polled->port = port;
        polled->created = Plugin(config.plugin).CreateDevice();
        polled->device = dynamic_cast<SPModbus*>(polled->created.get());
        if (polled->device == nullptr) {
            throw tools::UsageError("plug-in " + config.plugin +
                                    " created a device that is not a Modbus RTU device");
        }
        polled->log = log_.ForDevice(config.dataId, config.name);
        polled->transport = std::make_unique<QueuedTransport>(polled->log);
        polled->sink = std::make_unique<HostSink>(polled->log, clock_, nullptr, Say());
        // Its alarm lines name the device, even in the monitor's view.
        polled->sink->SetDeviceName([&named = *polled] { return named.Name(); });
        polled->sink->SetMembers(&members_);
        polled->failures = std::make_unique<FailureSummary>(SayFor(*polled));
        SPModbus& device = *polled->device;
        device.AttachTransport(polled->transport.get());
        device.AttachHost(polled->sink.get());
        device.SetSlaveAddr(static_cast<std::uint8_t>(config.slave));
        device.SetDataId(config.dataId);
        const HostSettings settings =
            config.loadedSettings ? *config.loadedSettings : LoadHostSettings(config.settings);
        if (!options_.events.empty()) {
            const std::string map = SignalMapFile(settings.device, config.workdir, device.DataId(),
                                                  device.DeviceType());
            RefuseSharedEventsFile(options_.events, {{"signal map file", map}});
        }
        EnterWorkingDirectory(config.workdir);
        polled->warning = ConfigureDevice(device, settings, config.settings, config.workdir);
        // Said once the run has passed its checks, as the lines' openings are;
        // a settings file that several devices share once.
        for (const std::string& unread : settings.unread) {
            if (std::find(opened_.begin(), opened_.end(), unread) == opened_.end()) {
                opened_.push_back(unread);
            }
        }
        if (!polled->warning.empty()) {
            opened_.push_back("device " + std::to_string(config.dataId) + " has " +
                              polled->warning);
        }
        return polled;
    }

    // Lines about one device: as they are for the monitor's view, with the
    // device's name in a site. The name is read when the line is said: a
    // simulated line learns its port only when it opens.
    std::function<void(const std::string&)> SayFor(const PolledDevice& polled) {
        return [this, &polled](const std::string& line) {
            console_.Say(monitorView_ ? line : polled.Name() + ": " + line);
        };
    }

    void Restore(PolledDevice& polled, const HistoryStore::Record& stored) {
        if (!RestoreRecord(*polled.device, stored, *polled.sink, SayFor(polled))) return;
        const auto points = polled.sink->Points();
        const Json::Value& document = DocumentIn(points.get());
        TakeSnapshot(polled, stored.time, points);
        polled.log.Document(0, document);
        if (monitorView_) {
            console_.Write(CycleView(0, 0, 0, 0, document, polled.sink->Alarms().Active()));
        }
    }

    void OpenLine(Line& line) {
        const SiteLine& config = *line.config;
        if (config.simulate) {
            std::vector<int> slaves;
            for (const PolledDevice* polled : line.devices) slaves.push_back(polled->config.slave);
            line.simulator = std::make_unique<qk52v_sim::EmbeddedSimulator>(slaves);
            line.port = line.simulator->Port();
            health_.SetPort(line.health, line.port);
            for (PolledDevice* polled : line.devices) polled->port = line.port;
            // Said once the run has passed its checks: a refused run says one line.
            opened_.push_back("simulator serving " + std::to_string(slaves.size()) +
                              (slaves.size() == 1 ? " slave" : " slaves") + " on " + line.port);
        }
        double shortest = line.devices.front()->config.intervalSeconds;
        for (const PolledDevice* polled : line.devices) {
            shortest = std::min(shortest, polled->config.intervalSeconds);
        }
        LineSettings settings{line.port, config.baud, config.parity, config.timeoutMs};
        settings.stopBits = config.stopBits;
        settings.silenceSeconds = FrameSilenceSeconds(config);
        // A port that cannot be reopened is tried after one interval, then
        // after twice as long each time, up to a minute (or the interval).
        settings.reopenFirstSeconds = shortest;
        settings.reopenLimitSeconds = std::max(shortest, kReopenLimitSeconds);
        const bool networked = IsNetworkPort(line.port);
        if (!networked) RefuseNonSerialPort(line.port);
        line.rtu = OpenModbusLine(settings, clock_, &line.stop);
        if (line.rtu->Waiting()) {
            opened_.push_back((networked ? "server " + line.port + " cannot be reached yet (" +
                                               line.rtu->OpenFailure() + ")"
                                         : "serial port " + line.port + " does not exist yet") +
                              ": tried again after " + SecondsText(settings.reopenFirstSeconds) +
                              ", doubling up to " + SecondsText(settings.reopenLimitSeconds));
        }
        BusPolicy policy;
        policy.offlineAfterCycles = config.offlineAfterCycles;
        policy.backoffSeconds = config.backoffSeconds;
        policy.backoffLimitSeconds = config.backoffLimitSeconds;
        line.poller =
            std::make_unique<LinePoller>(*line.rtu, clock_, line.stop, config.retries, policy);
        for (PolledDevice* polled : line.devices) {
            polled->transport->SetPortOpen(true);
            line.poller->Add(*polled->device, *polled->transport, polled->log,
                             polled->config.intervalSeconds, &polled->registers);
        }
    }

    // One write on the device's line, between two chains: the plug-in's
    // code 206 or 210, the chain it queued, then its outcome.
    static LineWriteResult CarryOutWrite(SPModbus& device, LinePoller& poller, std::size_t index,
                                         const WriteRequest& write) {
        IssueWrite(device, write);
        const ChainResult result = poller.RunChain(index);
        return {WriteOutcome(device), result.error};
    }

    // The command line's write, on the one device's line before polling.
    void Write(Line& line) {
        PolledDevice& polled = *line.devices.front();
        const WriteRequest& write = *options_.write;
        const LineWriteResult result = CarryOutWrite(*polled.device, *line.poller, 0, write);
        const std::int32_t outcome = result.outcome;
        std::string said =
            WriteLine(polled.Name(), write.address, write.values.size(), OutcomeText(outcome));
        if (!result.error.empty()) said += "; " + result.error;
        console_.Say(said);
        polled.log.WriteOutcome(write.address, write.values, outcome, result.error);
        writeFailed_ = outcome != 1;
    }

    void Poll(Line& line) {
        const auto started = clock_.Now();
        health_.LineStarted(line.health, started);
        try {
            line.poller->Run(options_.cycles,
                             [&](const LineCycle& turn) { CycleEnded(line, turn); });
        } catch (const std::exception& error) {
            line.failed = true;
            console_.Say("line " + line.port + " stopped: " + error.what());
        }
        for (PolledDevice* polled : line.devices) {
            polled->failures->Finish(health_.Device(polled->health).failures);
        }
        const auto ended = clock_.Now();
        UpdateLineHealth(line, ended);
        const LineHealth health = health_.Line(line.health, ended);
        const double elapsed = std::chrono::duration<double>(ended - started).count();
        console_.Say(WireLine(line.port, health.exchanges, elapsed, health.busySeconds,
                              health.busyShare, line.config->baud, health.dropped));
        line.ended = true;
    }

    // The line's wire totals into the health model, which keeps the share of
    // the last minute.
    void UpdateLineHealth(Line& line, Clock::TimePoint now) {
        const WireCount& wire = line.rtu->Wire();
        health_.LineWire(line.health, now, wire.exchanges, wire.busySeconds, wire.dropped);
        health_.LinePort(line.health, line.rtu->Waiting(), line.rtu->OpenFailure());
        // Said once as it begins; the device's failures say how long it lasts.
        if (health_.LineQuiet(line.health, line.rtu->NeverQuiet(), wire.neverQuiet)) {
            console_.Say(
                NeverQuietLine(line.port, line.rtu->SilenceSeconds(), line.config->timeoutMs));
        }
    }

    void CycleEnded(Line& line, const LineCycle& turn) {
        PolledDevice& polled = *line.devices.at(turn.index);
        polled.registers.SetOffline(turn.turns->Offline());
        RecordHealth(line, polled, turn);
        if (!turn.result.completed) {
            const FailureRun ended =
                health_.CycleFailed(polled.health, turn.cycle, turn.result.error);
            polled.failures->Failed(ended, health_.Device(polled.health).failures);
        } else {
            // At the time of the cycle's points, read at its completion.
            const auto points = polled.sink->Points();
            polled.failures->Completed(health_.CycleCompleted(
                polled.health, points ? points->utcSeconds : clock_.WallSeconds(),
                turn.result.seconds));
            ++polled.completed;
        }
        // In the order things happened: the cycle's failure, or the failures
        // it ends, before the device is said to be offline or back; a device
        // that is back says so before its document.
        Report(polled, turn);
        UpdateHistoryHealth();
        // Published once the health model holds the turn.
        const std::string brokerLine = PublishTurn(line, polled, *turn.turns);
        if (!turn.result.completed) return;
        const ChainResult& result = turn.result;
        if (!UsesDocument(polled)) {
            console_.Write(CycleLine(polled.config.name, polled.config.slave, polled.config.dataId,
                                     turn.cycle, result.seconds) +
                           brokerLine);
            return;
        }
        // The points of the cycle's one reading, made at its history save.
        const auto points = polled.sink->Points();
        const Json::Value& document = DocumentIn(points.get());
        TakeSnapshot(polled, points ? points->utcSeconds : clock_.WallSeconds(), points);
        polled.log.Document(turn.cycle, document);
        console_.Write((monitorView_
                            ? CycleView(turn.cycle, result.requests, result.lineSeconds,
                                        result.seconds, document, polled.sink->Alarms().Active())
                            : CycleLine(polled.config.name, polled.config.slave,
                                        polled.config.dataId, turn.cycle, result.seconds)) +
                       brokerLine);
    }

    // The turn's health and the device's state to the broker; returns the
    // console's line about the broker. The snapshot is taken before the
    // store's lock, under the health model's own; it holds every device
    // only when the run's message is due, the line's own otherwise.
    std::string PublishTurn(const Line& line, const PolledDevice& polled,
                            const DeviceTurns& turns) {
        if (!publisher_) return "";
        const std::int64_t now = clock_.WallSeconds();
        bool everyDevice = false;
        {
            const std::lock_guard<std::mutex> lock(storeLock_);
            everyDevice = publisher_->RunHealthDue(now);
        }
        const HealthSnapshot health = everyDevice ? health_.Snapshot(clock_.Now())
                                                  : health_.LineSnapshot(line.health, clock_.Now());
        std::string brokerLine;
        RunHealth run;
        {
            const std::lock_guard<std::mutex> lock(storeLock_);
            // Where the line is in the snapshot: lines a reload removed are not.
            const auto place = std::find(health.lineIds.begin(), health.lineIds.end(), line.health);
            publisher_->Health(health, static_cast<std::size_t>(place - health.lineIds.begin()),
                               now, everyDevice);
            publisher_->CycleEnded(polled.config.dataId, !turns.Offline(), now);
            brokerLine = publisher_->StatusLine();
            run = {true, publisher_->Connected(), publisher_->Backlog(),
                   publisher_->DroppedTotal()};
        }
        health_.SetRun(run);
        return brokerLine;
    }

    // Records waiting for the history file and dropped while they waited,
    // and what the free-space floor saw.
    void UpdateHistoryHealth() {
        if (!writer_) return;
        HistoryHealth history{true, 0, 0};
        {
            const std::lock_guard<std::mutex> lock(storeLock_);
            history.waiting = writer_->Waiting();
            history.dropped = writer_->Dropped();
        }
        const FreeSpaceFloor::Status floor = history_->Floor();
        history.belowFloor = floor.below;
        history.nothingLeftToTrim = floor.nothingLeft;
        history.floorTrimmed = floor.trimmed;
        history.freeBytes = floor.freeBytes;
        history.floorBytes = floor.floorBytes;
        health_.SetHistory(history);
    }

    // The cycle's document is shown or kept only by the monitor's view, the
    // events file and the HTTP server's snapshots.
    bool UsesDocument(const PolledDevice& polled) const {
        return monitorView_ || polled.log.Keeps() || web_ != nullptr;
    }

    // The HTTP server, when asked for: the member description is read and the
    // port bound here, with the run's other checks; it serves from the start
    // of polling.
    void OpenWeb() {
        HttpSettings http = site_.http;
        if (!options_.http.empty()) {
            const HttpSettings given = ParseHttpOption(options_.http);
            http.enabled = true;
            http.address = given.address;
            http.port = given.port;
        }
        if (!http.enabled) return;
        LoadMembers(false);
        web_ = std::make_unique<WebServer>(
            http, members_, [this] { return WebState(); }, Say());
    }

    // The Modbus TCP server, when asked for: the unit ids are checked and the
    // port bound here, with the run's other checks; it serves from the start
    // of polling.
    void OpenModbusServer() {
        ModbusServerSettings settings = site_.modbusServer;
        if (!options_.modbusServer.empty()) {
            const ModbusServerSettings given = ParseModbusServerOption(options_.modbusServer);
            settings.enabled = true;
            settings.address = given.address;
            settings.port = given.port;
        }
        if (!settings.enabled) return;
        if (settings.writes && (!site_.writes.given || options_.history.empty())) {
            throw tools::UsageError(
                "modbusServer.writes: true needs the site's writes: map, whose allow-list says "
                "what may be written, and --history FILE for their audit");
        }
        const std::vector<int> units = SiteUnitIds(site_);
        std::map<int, const RegisterBoard*> boards;
        for (std::size_t k = 0; k < devices_.size(); ++k) {
            boards[units.at(k)] = &devices_[k]->registers;
        }
        modbus_ = std::make_unique<ModbusServer>(settings, std::move(boards), clock_);
        opened_.push_back("modbus server: serving on " + modbus_->Address());
    }

    // Writes through the Modbus server go to the desk, each unit id naming
    // its device; the held replies go out as their outcomes come.
    void ServeModbusWrites() {
        const std::vector<int> units = SiteUnitIds(site_);
        std::map<int, std::string> devices;
        for (std::size_t k = 0; k < devices_.size(); ++k) {
            const SiteDevice& config = devices_[k]->config;
            devices[units.at(k)] =
                config.name.empty() ? std::to_string(config.dataId) : config.name;
        }
        modbus_->ServeWrites(writes_->Port(), std::move(devices));
        ModbusServer& server = *modbus_;
        writes_->OnSettled([&server](const WriteAnswer& answer) { server.Settled(answer); });
    }

    // The member description named by the options or the site, or the one
    // beside the plug-in; read once. Discovery (`needed`) cannot go without.
    void LoadMembers(bool needed) {
        if (!members_.Empty()) return;
        std::string members = !options_.members.empty() ? options_.members : site_.members;
        const std::string beside = MemberDescriptionBeside(devices_.front()->config.plugin);
        if (members.empty()) {
            struct stat info {};
            if (stat(beside.c_str(), &info) == 0) members = beside;
        }
        if (!members.empty()) members_ = LoadMemberDescription(members);
        if (needed && members_.Empty()) {
            throw tools::UsageError("mqtt discovery needs the member description: none at " +
                                    beside + " and none named");
        }
    }

    // The site's devices as discovery shows them: by the names the site
    // file gives, else by the plug-in and the data id, which stay the same
    // across restarts.
    std::vector<DiscoveredDevice> Discovered() const {
        std::vector<DiscoveredDevice> devices;
        for (const auto& device : devices_) {
            std::string model = std::filesystem::path(device->config.plugin).stem().string();
            const std::string name = !device->config.name.empty()
                                         ? device->config.name
                                         : model + " " + std::to_string(device->config.dataId);
            devices.push_back({device->config.dataId, std::move(model), name});
        }
        return devices;
    }

    // What one request is answered from: copies, taken under short locks.
    SiteState WebState() {
        SiteState state;
        state.health = health_.Snapshot(clock_.Now());
        state.now = clock_.WallSeconds();
        state.history = historyReader_.get();
        for (const DeviceHealth& device : state.health.devices) {
            state.snapshots[device.dataId] = snapshots_.Get(device.dataId);
        }
        return state;
    }

    // The document the points were read from; null when there is none.
    static const Json::Value& DocumentIn(const DevicePoints* points) {
        static const Json::Value none;
        return points != nullptr && points->document ? *points->document : none;
    }

    // The cycle's points, kept for the HTTP server, which reads nothing of
    // the device itself.
    void TakeSnapshot(const PolledDevice& polled, std::int64_t wallSeconds,
                      const std::shared_ptr<const DevicePoints>& points) {
        if (!web_) return;
        std::vector<ActiveAlarm> alarms;
        for (const AlarmReport& report : polled.sink->Alarms().Active()) {
            // A fixed alarm's third text is its key in the document's alarm object.
            const AlarmMeaning* meaning = members_.FindAlarm(report.c);
            alarms.push_back({report.Text(), report.level, 0,
                              meaning != nullptr ? meaning->label : std::string()});
        }
        snapshots_.Put(polled.config.dataId, wallSeconds,
                       points ? DocumentText(*points) : std::string(), DocumentIn(points.get()),
                       std::move(alarms), points);
    }

    // A turn's exchanges into the health model: each retry followed a failed
    // exchange, and a cycle that did not complete ended on one.
    void RecordHealth(Line& line, const PolledDevice& polled, const LineCycle& turn) {
        UpdateLineHealth(line, clock_.Now());
        const auto retried = static_cast<unsigned long>(turn.result.retried);
        health_.LineFailures(line.health, retried + (turn.result.completed ? 0 : 1), retried);
        if (turn.turns->Offline()) health_.SetOnline(polled.health, false);
    }

    // The events and the lines for people when a device drops off or is back.
    void Report(PolledDevice& polled, const LineCycle& turn) {
        const DeviceTurns& turns = *turn.turns;
        const auto now = clock_.Now();
        Json::Value event(Json::objectValue);
        event["slave"] = polled.config.slave;
        event["cycle"] = static_cast<Json::UInt64>(turn.cycle);
        switch (turn.change) {
            case DeviceTurns::Change::WentOffline:
                polled.offlineSince = now;
                event["event"] = "offline";
                event["cyclesWithoutAnswer"] = turns.CyclesWithoutAnswer();
                event["retrySeconds"] = turns.Backoff();
                polled.log.Event(event);
                console_.Say(OfflineLine(polled.Name(), turns.CyclesWithoutAnswer(),
                                         turns.Backoff(), turns.Policy().backoffLimitSeconds));
                break;
            case DeviceTurns::Change::CameBack: {
                const double away =
                    std::chrono::duration<double>(now - polled.offlineSince).count();
                event["event"] = "online";
                event["offlineMs"] = static_cast<Json::Int64>(std::llround(away * 1000));
                polled.log.Event(event);
                console_.Say(BackOnlineLine(polled.Name(), away));
                break;
            }
            case DeviceTurns::Change::None:
                break;
        }
    }

    // The device's rows go to the history's writer and its companions; its
    // cycle numbers go on from `lastSeq`.
    void AttachStores(PolledDevice& polled, std::uint64_t lastSeq) {
        polled.sink->SetStore(writer_.get());
        polled.sink->SetPlots(plots_.get());
        polled.sink->SetAlarmLog(alarmLog_.get());
        polled.sink->SetCycleSeq(cycleSeq_.get());
        // Without a history each run numbers its cycles from 1.
        polled.sink->SetLastSeq(lastSeq);
    }

    void StartLine(Line& line) {
        line.thread = std::thread([this, &line] { Poll(line); });
    }

    // Until the run is stopped or every line is done; a reload asked for is
    // carried out here, on the run's own thread, while the lines poll.
    void Supervise() {
        while (!stop_.load()) {
            if (reload_.asked != nullptr && reload_.asked->exchange(false)) Reload();
            const bool polling = std::any_of(lines_.begin(), lines_.end(),
                                             [](const auto& line) { return !line->ended.load(); });
            if (!polling) break;
            std::this_thread::sleep_for(kSuperviseStep);
        }
        for (const auto& line : lines_) line->stop = true;
        for (const auto& line : lines_) {
            if (line->thread.joinable()) line->thread.join();
        }
    }

    // What a reload has read and set up before anything of the run changes.
    struct StagedReload {
        SiteConfig site;
        FileTexts texts;
        SiteDiff diff;
        std::vector<std::unique_ptr<PolledDevice>> devices;
        std::map<std::size_t, std::unique_ptr<Line>> lines;  // by index in `site`
        std::optional<BasicAuth> users;
        std::vector<std::string> startOnly;  // keys that changed but take a restart
    };

    // What a device set up again goes on from: its last cycle's number and,
    // when it completed one in this run, its energy counters.
    struct Carried {
        std::uint64_t seq = 0;
        std::optional<EnergyTotals> energy;
    };

    // The site file (or the options' files) read again. A site that would be
    // refused at the start is refused, and the run goes on as it was.
    void Reload() {
        const std::size_t said = opened_.size();
        std::unique_ptr<StagedReload> staged;
        try {
            staged = StageReload();
        } catch (const std::exception& error) {
            opened_.resize(said);
            console_.Say(std::string("reload refused, the run goes on as it was: ") + error.what());
            return;
        }
        ApplyReload(*staged, said);
    }

    // Every check and every device set-up of the lines that start, with
    // nothing of the running lines touched.
    std::unique_ptr<StagedReload> StageReload() {
        auto staged = std::make_unique<StagedReload>();
        // The options' relative paths are taken from where the run started.
        EnterWorkingDirectory(startDir_);
        staged->site = reload_.load();
        staged->texts = ReadSettingsTexts(staged->site);
        RefuseSharedEventsFile(options_.events, FilesOf(staged->site));
        if (brokerPrefix_) RefuseLinesWithoutTopic(*brokerPrefix_, staged->site);
        staged->diff = DiffSites(site_, siteTexts_, staged->site, staged->texts);
        RefuseLineChangesWhileAddressed(staged->diff);
        // What may be written is never left as it was while the file says otherwise.
        if (!SameWrites(site_.writes, staged->site.writes)) {
            throw tools::UsageError(
                "the site's writes changed: they are read at the start only, so restart drvhost "
                "to apply them");
        }
        std::vector<std::size_t> starting = staged->diff.added;
        for (const auto& changed : staged->diff.changed) starting.push_back(changed.second);
        for (const std::size_t index : starting) {
            const SiteLine& config = staged->site.lines[index];
            if (!config.simulate && !IsNetworkPort(config.port)) RefuseNonSerialPort(config.port);
            staged->lines[index] = MakeLine(config, staged->devices);
        }
        if (web_ && !web_->UsersFile().empty()) staged->users = BasicAuth::Load(web_->UsersFile());
        staged->startOnly = StartOnlyChanges(site_, staged->site);
        return staged;
    }

    // The write desk and the Modbus server know the devices by their places
    // at the start; a line that comes, goes or is set up again would leave
    // them writing to or serving a device that is no longer polled.
    void RefuseLineChangesWhileAddressed(const SiteDiff& diff) const {
        if (diff.added.empty() && diff.removed.empty() && diff.changed.empty()) return;
        if (!writes_ && !modbus_) return;
        throw tools::UsageError(std::string(writes_ ? "the site's writes" : "the Modbus server") +
                                " know the devices as they were at the start: lines are added, "
                                "removed or set up again only by a restart");
    }

    void ApplyReload(StagedReload& staged, std::size_t said) {
        const SiteDiff& diff = staged.diff;
        // The lines that go or are set up again stop together; their
        // devices' numbers and counters are carried to those that follow.
        std::vector<std::size_t> ending = diff.removed;
        for (const auto& changed : diff.changed) ending.push_back(changed.first);
        for (const std::size_t index : ending) lines_[index]->stop = true;
        std::map<std::uint32_t, Carried> carried;
        // A simulator takes a while to stop; it needs no port of the new lines.
        std::vector<std::unique_ptr<qk52v_sim::EmbeddedSimulator>> simulators;
        for (const std::size_t index : ending) {
            Line& line = *lines_[index];
            if (line.thread.joinable()) line.thread.join();
            simulators.push_back(std::move(line.simulator));
            for (PolledDevice* polled : line.devices) {
                Carried& kept = carried[polled->config.dataId];
                const auto points = polled->sink->Points();
                if (points) kept.seq = points->seq;
                if (points && polled->completed != 0) kept.energy = points->energy;
            }
            health_.RemoveLine(line.health);
            Retire(line);
        }
        // The ports of the lines that ended close here, before any opens.
        std::vector<std::unique_ptr<Line>> next(staged.site.lines.size());
        for (const auto& unchanged : diff.unchanged) {
            next[unchanged.second] = std::move(lines_[unchanged.first]);
        }
        for (auto& [index, line] : staged.lines) next[index] = std::move(line);
        lines_ = std::move(next);
        for (auto& device : staged.devices) devices_.push_back(std::move(device));

        std::vector<Line*> started;
        for (auto& line : lines_) {
            if (line->thread.joinable() || line->ended.load()) continue;
            RegisterLine(*line);
            AttachReloaded(*line, carried);
            try {
                OpenLine(*line);
                started.push_back(line.get());
            } catch (const std::exception& error) {
                line->failed = true;
                line->ended = true;
                health_.RemoveLine(line->health);
                console_.Say("line " + line->port + " not started: " + error.what());
            }
        }
        if (publisher_) {
            std::map<std::uint32_t, std::string> names;
            for (const auto& device : devices_) {
                if (!device->config.name.empty())
                    names[device->config.dataId] = device->config.name;
            }
            const std::lock_guard<std::mutex> lock(storeLock_);
            publisher_->SetNames(std::move(names));
        }
        site_ = std::move(staged.site);
        if (writes_) RewireWrites(started);
        siteTexts_ = std::move(staged.texts);
        if (staged.users) web_->SwapUsers(std::move(*staged.users));
        for (std::size_t k = said; k < opened_.size(); ++k) console_.Say(opened_[k]);
        for (const std::string& key : staged.startOnly) {
            console_.Say("reload: \"" + key +
                         "\" changed but is read at the start only: it takes a restart");
        }
        console_.Say("reloaded the site: lines added " + std::to_string(diff.added.size()) +
                     ", removed " + std::to_string(diff.removed.size()) + ", set up again " +
                     std::to_string(diff.changed.size()) + ", unchanged " +
                     std::to_string(diff.unchanged.size()));
        for (Line* line : started) StartLine(*line);
        simulators.clear();
    }

    // A line the reload took out: its devices are kept, unpolled, until the
    // run ends (what was handed over of them is still committed), its port
    // is closed with it.
    void Retire(const Line& line) {
        for (PolledDevice* polled : line.devices) {
            const auto found =
                std::find_if(devices_.begin(), devices_.end(),
                             [polled](const auto& device) { return device.get() == polled; });
            retired_.push_back(std::move(*found));
            devices_.erase(found);
        }
    }

    // A device of a line the reload starts goes on from its numbers and
    // counters of before, from the history's when it was not polled.
    void AttachReloaded(const Line& line, const std::map<std::uint32_t, Carried>& carried) {
        for (PolledDevice* polled : line.devices) {
            const std::uint32_t dataId = polled->config.dataId;
            std::uint64_t seq = 0;
            EnergyTotals energy;
            {
                const std::lock_guard<std::mutex> lock(storeLock_);
                if (cycleSeq_) seq = cycleSeq_->Last(dataId);
                if (energy_) energy = energy_->Stored(dataId);
            }
            const auto found = carried.find(dataId);
            if (found != carried.end()) {
                seq = std::max(seq, found->second.seq);
                if (found->second.energy) energy = *found->second.energy;
            }
            AttachStores(*polled, seq);
            polled->sink->SetEnergy(
                line.config->offlineAfterCycles * polled->config.intervalSeconds, energy,
                energy_.get());
            polled->sink->SetPublisher(publisher_.get());
        }
    }

    int Status() {
        bool failed = writeFailed_ || log_.Failed() || historyLost_;
        for (const auto& line : lines_) failed = failed || line->failed;
        if (options_.cycles.value_or(1) == 0) return failed ? 1 : 0;
        for (const auto& polled : devices_) {
            if (polled->completed != 0) continue;
            console_.Say(polled->Name() + ": no polling cycle completed");
            failed = true;
        }
        return failed ? 1 : 0;
    }

    SiteConfig site_;      // as last read: at the start, then by each reload
    FileTexts siteTexts_;  // its settings files' texts, as read with it
    const HostOptions& options_;
    const std::atomic<bool>& stop_;
    const SiteReload reload_;
    const std::string startDir_;               // where the site is read again from
    std::optional<std::string> brokerPrefix_;  // the broker's topic prefix, when there is one
    const bool monitorView_;
    SystemClock clock_;
    Console console_;
    HealthModel health_;
    SnapshotStore snapshots_;
    MemberDescription members_;
    EventLog log_;
    std::mutex storeLock_;  // the store writer's hand-over lock, shared by the lines
    // The history's companions go after it.
    std::unique_ptr<PlotSeries> plots_;
    std::unique_ptr<AlarmLog> alarmLog_;
    std::unique_ptr<CycleSeq> cycleSeq_;
    std::unique_ptr<EnergyStore> energy_;
    std::unique_ptr<WriteAudit> writeAudit_;
    std::unique_ptr<HistoryStore> history_;
    // Outlives the publisher, whose link hands it the broker's requests.
    std::unique_ptr<BrokerWrites> brokerWrites_;
    std::unique_ptr<Publisher> publisher_;
    // Commits into the history and the publisher's outbox: goes before them.
    std::unique_ptr<StoreWriter> writer_;
    // Writes from the channels; goes before the writer, the audit and its reader.
    std::unique_ptr<WriteAuditReader> writeReader_;
    std::unique_ptr<WriteDesk> writes_;
    // The last key the writes desk was given for a line.
    std::size_t writeKeys_ = 0;
    std::unique_ptr<HistoryReader> historyReader_;  // for the web server, which goes first
    // Devices go before the plug-ins that made them.
    std::map<std::string, std::unique_ptr<LoadedPlugin>> plugins_;
    std::vector<std::unique_ptr<PolledDevice>> devices_;
    std::vector<std::unique_ptr<PolledDevice>> retired_;  // of lines a reload took out
    std::vector<std::unique_ptr<Line>> lines_;
    std::vector<std::string> opened_;       // what opening the lines has to say
    std::unique_ptr<WebServer> web_;        // reads health_, snapshots_ and members_
    std::unique_ptr<ModbusServer> modbus_;  // reads the devices' registers
    bool writeFailed_ = false;
    bool historyLost_ = false;
};

}  // namespace

int RunSite(const SiteConfig& site, const HostOptions& options, const std::atomic<bool>& stop,
            const SiteReload& reload) {
    return SiteRun(site, options, stop, reload).Run();
}

}  // namespace drvhost
