// The host sink's history: what it says while records wait for a locked file.
#include <gtest/gtest.h>

#include "host/sp_modbus.h"
#include "tests/support/e2e_support.h"
#include "tests/support/fake_line.h"
#include "tests/support/other_connection.h"
#include "tools/drvhost/plugin/host_sink.h"
#include "tools/drvhost/plugin/plugin_loader.h"
#include "tools/drvhost/store/history_store.h"

namespace e2e {
namespace {

// The sink says once that records wait for a locked history and once that
// they were stored; a save made while the device restores is not stored.
TEST(HostSinkHistory, SaysWhenRecordsWaitAndWhenTheyAreStored) {
    TempDir dir;
    drvhost::LoadedPlugin plugin(QK_PLUGIN_PATH);
    const drvhost::DevicePtr created = plugin.CreateDevice();
    auto& device = dynamic_cast<SPModbus&>(*created);
    device.SetDataId(7);
    drvhost::HistoryStore::Settings settings;
    settings.busyTimeoutMs = 1;
    drvhost::HistoryStore store(dir / "h.db", settings);
    drvhost::EventLog log;
    FakeClock clock;
    std::vector<std::string> said;
    drvhost::HostSink sink(log, clock, &store,
                           [&](const std::string& line) { said.push_back(line); });
    OtherConnection other(dir / "h.db");
    const unsigned char record[] = {7, 0, 0, 0};

    ASSERT_TRUE(other.Run("BEGIN IMMEDIATE"));
    sink.SaveDeviceHistory(device, record, sizeof record);
    sink.SaveDeviceHistory(device, record, sizeof record);
    ASSERT_TRUE(other.Run("COMMIT"));
    sink.SaveDeviceHistory(device, record, sizeof record);
    EXPECT_EQ(said, (std::vector<std::string>{
                        "history not stored yet: database is locked; the record waits to be "
                        "stored with the next one",
                        "history stored again, with the records that waited"}));
    EXPECT_EQ(other.Times().size(), 3u);

    sink.SetRestoring(true);
    sink.SaveDeviceHistory(device, record, sizeof record);
    sink.SetRestoring(false);
    EXPECT_EQ(other.Times().size(), 3u);
}

}  // namespace
}  // namespace e2e
