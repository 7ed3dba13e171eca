/*
 * Runs one session of a plug-in's Modbus device, on a real serial port or on a built-in simulator.
 * Run() checks the files and settings, creates the device, connects it to a transport and a sink,
 * and then restores the stored record, makes the requested write and polls, in that order.
 * Completed cycles go through Show() to the event log and the console; failures are gathered in
 * flags that Status() turns into the exit code. Bad input leaves as a UsageError instead.
 */
#include "tools/drvhost/bench_host.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>

#include "host/sp_modbus.h"
#include "tools/common/command_line.h"
#include "tools/drvhost/bench_sink.h"
#include "tools/drvhost/console_view.h"
#include "tools/drvhost/device_control.h"
#include "tools/drvhost/device_setup.h"
#include "tools/drvhost/distinct_files.h"
#include "tools/drvhost/failure_summary.h"
#include "tools/drvhost/history_store.h"
#include "tools/drvhost/host_settings.h"
#include "tools/drvhost/plugin_loader.h"
#include "tools/drvhost/polling_loop.h"
#include "tools/drvhost/publisher.h"
#include "tools/drvhost/rtu_line.h"
#include "tools/drvhost/run_history.h"
#include "tools/qk52v-sim/embedded_simulator.h"

namespace drvhost {
namespace {

constexpr double kReopenLimitSeconds = 60;

void Say(const std::string& line) {
    std::cerr << "drvhost: " << line << std::endl;
}

// Puts words to the outcomes that have a known meaning here; another number is shown bare.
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

class BenchRun {
public:
    BenchRun(const HostOptions& options, const std::atomic<bool>& stop)
        : options_(options), stop_(stop) {}

    int Run() {
        // Before anything is opened or created: an events file that is one of
        // the run's other files would be written over it.
        std::vector<NamedFile> files{{"plug-in", options_.plugin},
                                     {"settings file", options_.settings},
                                     {"serial port", options_.port}};
        for (NamedFile& file : HistoryFiles(options_.history)) files.push_back(std::move(file));
        RefuseSharedEventsFile(options_.events, files);
        // Loaded before the device is created and declared before it, so the plug-in's code is
        // still there when the device is destroyed.
        LoadedPlugin plugin(options_.plugin);
        const HostSettings settings = LoadHostSettings(options_.settings);
        const auto mqtt = LoadMqttSettings(settings.device, options_.settings, options_.mqtt);
        if (mqtt && options_.history.empty()) {
            throw tools::UsageError("publishing to a broker needs --history FILE for its outbox");
        }
        std::optional<HistoryStore::Record> stored;
        // Filled by OpenHistory now but applied only after the device is configured and the line
        // set up.
        const std::unique_ptr<HistoryStore> history = OpenHistory(stored);
        // The device gets plain pointers to the transport and the sink, so both are declared
        // before it and outlive it.
        QueuedTransport transport(log_);
        BenchSink sink(log_, clock_, history.get(), Say);
        if (mqtt) {
            publisher_ = std::make_unique<Publisher>(*mqtt, options_.dataId, options_.history, Say);
            // With a broker configured the history path is not empty, as checked above, so there
            // is a store to attach to.
            history->SetCompanion(&publisher_->Companion());
            sink.SetPublisher(publisher_.get());
        }
        DevicePtr created = plugin.CreateDevice();
        // The pointer form of the cast gives null for another kind of device, which is then
        // reported as bad input. Ownership stays with the smart pointer.
        auto* device = dynamic_cast<SPModbus*>(created.get());
        if (device == nullptr) {
            throw tools::UsageError("plug-in " + options_.plugin +
                                    " created a device that is not a Modbus RTU device");
        }
        device->AttachTransport(&transport);
        device->AttachHost(&sink);
        device->SetSlaveAddr(static_cast<std::uint8_t>(options_.slave));
        device->SetDataId(options_.dataId);
        if (!options_.events.empty()) {
            // The signal map's path depends on the device's data id and type, so this file can be
            // compared only now. The check has to come before Open(), which would otherwise write
            // over it.
            const std::string map = SignalMapFile(settings.device, options_.workdir,
                                                  device->DataId(), device->DeviceType());
            RefuseSharedEventsFile(options_.events, {{"signal map file", map}});
            log_.Open(options_.events, Say);
        }
        ConfigureDevice(*device, settings, options_.settings, options_.workdir);

        // Declared before the line, so that the line is destroyed before the simulator serving its
        // port.
        std::unique_ptr<qk52v_sim::EmbeddedSimulator> simulator;
        std::string port = options_.port;
        if (options_.simulate) {
            simulator = std::make_unique<qk52v_sim::EmbeddedSimulator>(options_.slave);
            port = simulator->Port();
            Say("simulator serving slave " + std::to_string(options_.slave) + " on " + port);
        }
        RtuLine line(LineFor(port), clock_, &stop_);
        transport.SetPortOpen(true);
        PollingLoop loop(*device, transport, line, clock_, log_, stop_);

        if (stored) Restore(*device, *stored, sink);
        // The write runs its own chain before polling starts, and is skipped if a stop was already
        // requested.
        if (options_.write && !stop_.load()) Write(*device, loop);
        unsigned long completed = 0;
        FailureSummary failures(Say);
        loop.Poll(options_.intervalSeconds, options_.cycles,
                  [&](unsigned long cycle, const ChainResult& result) {
                      // The publisher is told of failed cycles too, so this comes before the early
                      // return.
                      if (publisher_) {
                          publisher_->CycleEnded(options_.dataId, result.completed,
                                                 clock_.WallSeconds());
                      }
                      if (!result.completed) {
                          failures.Failed(cycle, result.error);
                          return;
                      }
                      failures.Completed();
                      // Only polled cycles count. A restored record is shown as cycle 0 without
                      // passing here, so it cannot hide a run in which no poll succeeded.
                      ++completed;
                      Show(*device, cycle, result, sink);
                  });
        failures.Finish();
        if (history && !FinishHistory(*history, Say)) historyLost_ = true;
        // The history holds a pointer to the publisher's companion, so the publisher is released
        // only after the history is finished.
        publisher_.reset();
        return Status(completed);
    }

private:
    // The history, if one was asked for, and its newest record of the data
    // id in `stored`: read now, so that a damaged history is refused with
    // the other bad input, before the line is opened.
    std::unique_ptr<HistoryStore> OpenHistory(std::optional<HistoryStore::Record>& stored) {
        // Qualified, because this member hides the namespace function of the same name.
        auto history = drvhost::OpenHistory(options_.history, options_.historyKeepSeconds);
        if (history) stored = history->Newest(options_.dataId);
        return history;
    }

    // A port that cannot be reopened is tried after one interval, then after
    // twice as long each time, up to a minute (or the interval if longer).
    LineSettings LineFor(const std::string& port) const {
        LineSettings settings{port, options_.baud, options_.parity, options_.timeoutMs};
        settings.reopenFirstSeconds = options_.intervalSeconds;
        // An interval of 5 s gives a limit of 60 s, and one of 300 s gives 300 s, so the limit is
        // never below the first wait.
        settings.reopenLimitSeconds = std::max(options_.intervalSeconds, kReopenLimitSeconds);
        return settings;
    }

    // 0 when the run did what was asked, 1 when some of the work failed.
    int Status(unsigned long completedCycles) {
        bool failed = writeFailed_ || log_.Failed() || historyLost_;
        // Without a cycle count the fallback of 1 makes a run with no completed cycle a failure.
        // An explicit count of 0 asked for no polling, so it is not one.
        if (completedCycles == 0 && options_.cycles.value_or(1) != 0) {
            Say("no polling cycle completed");
            failed = true;
        }
        return failed ? 1 : 0;
    }

    void Show(SPModbus& device, unsigned long cycle, const ChainResult& result,
              const BenchSink& sink) {
        const Json::Value document = ReadDocument(device);
        log_.Document(cycle, document);
        // The log gets the document first, then the same document goes to the console with the
        // active alarms. The publisher's status is added only when there is a publisher.
        std::cerr << CycleView(cycle, result.requests, result.lineSeconds, result.seconds, document,
                               sink.Alarms().Active())
                  << (publisher_ ? publisher_->StatusLine() : "") << std::flush;
    }

    void Restore(SPModbus& device, const HistoryStore::Record& stored, BenchSink& sink) {
        // When the record is not restored there is nothing to show, and the run goes on to
        // polling.
        if (!RestoreRecord(device, stored, sink, Say)) return;
        ChainResult restored;
        restored.completed = true;
        Show(device, 0, restored, sink);
    }

    void Write(SPModbus& device, PollingLoop& loop) {
        const WriteRequest& write = *options_.write;
        // Issuing only prepares the write: RunChain() carries it out on the line, and the outcome
        // is read from the device afterwards.
        IssueWrite(device, write);
        const ChainResult result = loop.RunChain();
        const std::int32_t outcome = WriteOutcome(device);
        std::string line = "write to register " + std::to_string(write.address) + " (" +
                           std::to_string(write.values.size()) +
                           (write.values.size() == 1 ? " value" : " values") + "): outcome " +
                           OutcomeText(outcome);
        if (!result.error.empty()) line += "; " + result.error;
        Say(line);
        log_.WriteOutcome(write.address, write.values, outcome, result.error);
        // Only outcome 1 is a success. A failed write does not stop the polling, but it makes the
        // exit status 1.
        writeFailed_ = outcome != 1;
    }

    // Held by reference, so the caller's options and stop flag must outlive the run.
    const HostOptions& options_;
    const std::atomic<bool>& stop_;
    SystemClock clock_;
    EventLog log_;
    bool writeFailed_ = false;
    bool historyLost_ = false;
    // Null when no broker is configured, so the uses during polling test it first.
    std::unique_ptr<Publisher> publisher_;
};

}  // namespace

int RunBenchHost(const HostOptions& options, const std::atomic<bool>& stop) {
    return BenchRun(options, stop).Run();
}

}  // namespace drvhost
