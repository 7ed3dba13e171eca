// The host sink's energy counters: integrated from each completed cycle's
// power points on the fake clock, carried by the points, stored with the
// cycle's row and gone on from after a restart.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "device/qk52v_dr_data.h"
#include "host/sp_modbus.h"
#include "tests/support/e2e_support.h"
#include "tests/support/fake_line.h"
#include "tests/support/other_connection.h"
#include "tools/drvhost/plugin/host_sink.h"
#include "tools/drvhost/plugin/plugin_loader.h"
#include "tools/drvhost/store/energy_store.h"
#include "tools/drvhost/store/history_store.h"
#include "tools/drvhost/store/store_writer.h"

namespace e2e {
namespace {

qk52v_dr_Word32_t Word32(std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    return {static_cast<std::uint16_t>(bits >> 16), static_cast<std::uint16_t>(bits & 0xFFFF)};
}

std::vector<unsigned char> Record(std::int32_t feedAPa, std::int32_t feedBQsum) {
    qk52v_dr_Data_t data{};
    data.data_id = 7;
    data.feed_a.pa = Word32(feedAPa);
    data.feed_b.q_sum = Word32(feedBQsum);
    std::vector<unsigned char> bytes(sizeof data);
    std::memcpy(bytes.data(), &data, sizeof data);
    return bytes;
}

const drvhost::EnergyCounter* Counter(const drvhost::EnergyTotals& totals, const char* power) {
    for (const drvhost::EnergyCounter& counter : totals.counters) {
        if (counter.power == power) return &counter;
    }
    return nullptr;
}

const drvhost::EnergyCounter* Counter(const drvhost::DevicePoints& points, const char* power) {
    return Counter(points.energy, power);
}

// One device of a run: the plug-in's device and its sink, handing its
// cycles to a store writer that commits when told to.
struct SinkRun {
    SinkRun(const std::string& path, FakeClock& clock, const drvhost::MemberDescription& members)
        : history(path),
          energy(path),
          writer(history, lock, clock, {}),
          sink(log, clock, &writer, [](const std::string&) {}) {
        device = &dynamic_cast<SPModbus&>(*created);
        device->SetDataId(7);
        device->AttachHost(&sink);
        history.AddCompanion(&energy);
        sink.SetMembers(&members);
        sink.SetEnergy(3, energy.Stored(7), &energy);
    }
    void Cycle(const std::vector<unsigned char>& record) {
        ASSERT_TRUE(device->LoadFromCache(record.data(), static_cast<int>(record.size())));
    }
    double Imported(const char* power) const {
        const drvhost::EnergyCounter* counter = Counter(*sink.Points(), power);
        return counter != nullptr ? counter->imported : -1;
    }

    drvhost::LoadedPlugin plugin{QK_PLUGIN_PATH};
    drvhost::DevicePtr created = plugin.CreateDevice();
    SPModbus* device = nullptr;
    drvhost::HistoryStore history;
    drvhost::EnergyStore energy;
    std::mutex lock;
    drvhost::StoreWriter writer;
    drvhost::EventLog log;
    drvhost::HostSink sink;
};

// A run is killed after a cycle it had not committed yet: that cycle's
// energy goes with its row, and the next run goes on from the counters of
// the last row stored, across the restart's time when it is within the
// threshold, and never below them.
TEST(HostSinkEnergy, CountersAreStoredWithTheirCyclesAndTheNextRunGoesOnFromThem) {
    TempDir dir;
    FakeClock clock;
    const drvhost::MemberDescription members =
        drvhost::LoadMemberDescription(QK_EXAMPLES_DIR "/qk52v_dr.members.yaml");
    constexpr double kCycle = 2701.0 / 3600;  // Wh of 2,701 W for a second
    const std::int64_t start = clock.wall;
    {
        SinkRun run(dir / "h.db", clock, members);
        for (int cycle = 0; cycle < 4; ++cycle) {
            run.Cycle(Record(2701, -120));
            if (cycle < 3) {
                ASSERT_TRUE(run.writer.CommitNow());
            }
            clock.now += std::chrono::seconds(1);
            ++clock.wall;
        }
        const auto points = run.sink.Points();
        ASSERT_NE(points, nullptr);
        // Every active and reactive power of both feeds has its counters.
        EXPECT_EQ(points->energy.counters.size(), 16u);
        const drvhost::EnergyCounter* pa = Counter(*points, "feed_a_pa");
        const drvhost::EnergyCounter* qsum = Counter(*points, "feed_b_qsum");
        ASSERT_NE(pa, nullptr);
        ASSERT_NE(qsum, nullptr);
        EXPECT_DOUBLE_EQ(pa->imported, 3 * kCycle);
        EXPECT_EQ(pa->exported, 0);
        EXPECT_EQ(pa->feed, "A");
        EXPECT_EQ(pa->phase, "a");
        EXPECT_FALSE(pa->reactive);
        EXPECT_TRUE(qsum->reactive);
        EXPECT_EQ(qsum->imported, 0);
        EXPECT_DOUBLE_EQ(qsum->exported, 3 * 120.0 / 3600);
        // The run dies before its last cycle is committed.
        OtherConnection other(dir / "h.db");
        ASSERT_TRUE(other.Run("BEGIN IMMEDIATE"));
        run.writer.Stop();
        ASSERT_TRUE(other.Run("COMMIT"));
    }
    const drvhost::EnergyTotals killed = drvhost::EnergyStore(dir / "h.db").Stored(7);
    ASSERT_EQ(killed.counters.size(), 16u);
    ASSERT_NE(Counter(killed, "feed_a_pa"), nullptr);
    EXPECT_DOUBLE_EQ(Counter(killed, "feed_a_pa")->imported, 2 * kCycle);
    EXPECT_EQ(killed.sampleMillis, (start + 2) * 1000);

    // The next run restores the stored record: its points show the stored
    // counters, and the restore adds nothing.
    SinkRun run(dir / "h.db", clock, members);
    run.sink.SetRestoring(true);
    run.Cycle(Record(2701, -120));
    run.sink.SetRestoring(false);
    EXPECT_DOUBLE_EQ(run.Imported("feed_a_pa"), 2 * kCycle);
    // Two seconds after the stored sample by the wall clock: within the
    // threshold, so the restart's time counts too.
    run.Cycle(Record(2701, -120));
    ASSERT_TRUE(run.writer.CommitNow());
    EXPECT_DOUBLE_EQ(run.Imported("feed_a_pa"), 4 * kCycle);
    EXPECT_EQ(run.sink.Points()->energy.skippedSeconds, 0);
    // A gap of six seconds is past the threshold of three.
    clock.now += std::chrono::seconds(6);
    clock.wall += 6;
    run.Cycle(Record(5000, -120));
    ASSERT_TRUE(run.writer.CommitNow());
    EXPECT_DOUBLE_EQ(run.Imported("feed_a_pa"), 4 * kCycle);
    EXPECT_EQ(run.sink.Points()->energy.skippedSeconds, 6);
    const drvhost::EnergyTotals stored = drvhost::EnergyStore(dir / "h.db").Stored(7);
    ASSERT_EQ(stored.counters.size(), killed.counters.size());
    for (const drvhost::EnergyCounter& counter : stored.counters) {
        const drvhost::EnergyCounter* was = Counter(killed, counter.power.c_str());
        ASSERT_NE(was, nullptr) << counter.power;
        EXPECT_GE(counter.imported, was->imported) << counter.power;
        EXPECT_GE(counter.exported, was->exported) << counter.power;
    }
    ASSERT_NE(Counter(stored, "feed_a_pa"), nullptr);
    EXPECT_DOUBLE_EQ(Counter(stored, "feed_a_pa")->imported, 4 * kCycle);
    EXPECT_EQ(Counter(stored, "feed_a_pa")->lastPower, 5000);
    EXPECT_EQ(stored.skippedSeconds, 6);
    EXPECT_EQ(stored.sampleMillis, clock.wall * 1000);
}

}  // namespace
}  // namespace e2e
