// A site in one process: several lines, each polled from its own thread by
// drvhost's line poller, every device its own object of the loaded plug-in,
// one events file and one history shared by all through the store writer,
// which commits on its own thread while the lines hand over, while other
// threads ask every device for its document and its values. Run under ThreadSanitizer
// by scripts/harden.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "host/sp_modbus.h"
#include "tests/support/bus_monitor.h"
#include "tests/support/fake_line.h"
#include "tests/support/frames.h"
#include "tests/support/temp_dir.h"
#include "tools/drvhost/line/clock.h"
#include "tools/drvhost/plugin/device_control.h"
#include "tools/drvhost/plugin/plugin_loader.h"
#include "tools/drvhost/poll/line_poller.h"
#include "tools/drvhost/store/history_store.h"
#include "tools/drvhost/store/store_writer.h"

namespace {

constexpr int kLines = 3;
constexpr int kSlavesPerLine = 2;

// Six devices share the roughly 300 cycles a second, so each gets 50 for every second asked: a
// setting of 10 gives 500 cycles a device, 3000 in all, about ten seconds. Without the variable it
// is 200 a device, 1200 in all.
unsigned long CyclesPerDevice() {
    const char* seconds = std::getenv("QK_STRESS_SECONDS");
    // Under ThreadSanitizer the site runs some 300 cycles a second.
    return seconds != nullptr ? 50UL * std::strtoul(seconds, nullptr, 10) : 200UL;
}

// Parses each line as a document of its own, so writes of two threads that ran into each other
// show up as a line that does not parse.
std::map<std::uint32_t, unsigned long> HistorySavesByDataId(const std::string& events) {
    std::map<std::uint32_t, unsigned long> saves;
    std::ifstream in(events);
    Json::CharReaderBuilder builder;
    std::string line;
    while (std::getline(in, line)) {
        Json::Value event;
        std::string errors;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        // EXPECT and not ASSERT, because a fatal assertion can only return from a function without
        // a result.
        EXPECT_TRUE(reader->parse(line.data(), line.data() + line.size(), &event, &errors))
            << "a torn or mixed line: " << line;
        if (event["event"] == "SaveDeviceHistory") ++saves[event["dataId"].asUInt()];
    }
    return saves;
}

// The clock is declared first because the bus and the poller are both built from it; destruction
// runs the other way round, poller first.
struct Line {
    e2e::FakeClock clock;
    std::unique_ptr<e2e::FakeBus> bus;
    std::unique_ptr<drvhost::LinePoller> poller;
};

TEST(SiteThreads, LinesPollInParallelWhileOtherThreadsQueryEveryDevice) {
    test_support::TempDir dir;
    drvhost::LoadedPlugin plugin(QK_PLUGIN_PATH);
    drvhost::EventLog log(dir / "events.jsonl");
    drvhost::HistoryStore history(dir / "history.db");
    std::mutex storeLock;
    drvhost::SystemClock writerClock;
    drvhost::StoreWriter::Settings settings;
    settings.interval = std::chrono::milliseconds(5);
    drvhost::StoreWriter writer(history, storeLock, writerClock, settings);
    writer.Start();
    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<e2e::BusMonitor>> devices;
    std::vector<std::unique_ptr<Line>> lines;
    for (int l = 0; l < kLines; ++l) {
        auto line = std::make_unique<Line>();
        line->bus = std::make_unique<e2e::FakeBus>(line->clock);
        line->poller = std::make_unique<drvhost::LinePoller>(*line->bus, line->clock, stop, 1,
                                                             drvhost::BusPolicy{});
        for (int slave = 1; slave <= kSlavesPerLine; ++slave) {
            const auto dataId = static_cast<std::uint32_t>(100 * (l + 1) + slave);
            devices.push_back(std::make_unique<e2e::BusMonitor>(plugin, log, line->clock, slave,
                                                                dataId, &writer));
            line->poller->Add(devices.back()->device, devices.back()->transport,
                              devices.back()->log, 1.0);
        }
        lines.push_back(std::move(line));
    }

    const unsigned long cycles = CyclesPerDevice();
    std::atomic<int> linesRunning{kLines};
    std::atomic<unsigned long> completed{0};
    std::vector<std::thread> threads;
    threads.reserve(lines.size() + 2);
    for (const auto& line : lines) {
        threads.emplace_back([&, poller = line->poller.get()] {
            poller->Run(cycles, [&](const drvhost::LineCycle& turn) {
                if (turn.result.completed) ++completed;
            });
            --linesRunning;
        });
    }
    std::atomic<unsigned long> documents{0};
    for (int q = 0; q < 2; ++q) {
        threads.emplace_back([&] {
            while (linesRunning.load() > 0) {
                for (const auto& site : devices) {
                    if (!drvhost::ReadDocumentText(site->device).empty()) ++documents;
                    try {
                        site->device.Get_Value(0, "环境温度");
                    } catch (const std::exception&) {
                        // Missing or stale data is reported by throwing.
                    }
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    writer.Stop();

    EXPECT_EQ(completed.load(), cycles * kLines * kSlavesPerLine);
    EXPECT_GT(documents.load(), 0u);
    // Every device's rows are its own: register 5 of its slave, 1000 × the
    // address, sits at bytes 12..15 of each record.
    for (const auto& site : devices) {
        const auto newest = history.Newest(site->device.DataId());
        ASSERT_TRUE(newest.has_value()) << site->device.DataId();
        ASSERT_EQ(newest->bytes.size(), 221u);
        EXPECT_EQ(newest->bytes[14] | newest->bytes[15] << 8, 1000 * site->device.SlaveAddr());
    }
    const auto saves = HistorySavesByDataId(dir / "events.jsonl");
    ASSERT_EQ(saves.size(), devices.size());
    for (const auto& [dataId, count] : saves) EXPECT_EQ(count, cycles) << "data id " << dataId;
}

}  // namespace
