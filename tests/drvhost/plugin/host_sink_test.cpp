// The host sink's history: each cycle handed to the store writer, and what
// is said while records wait for a locked file.
#include <gtest/gtest.h>

#include <mutex>

#include "host/sp_modbus.h"
#include "tests/support/e2e_support.h"
#include "tests/support/fake_line.h"
#include "tests/support/other_connection.h"
#include "tools/drvhost/plugin/device_control.h"
#include "tools/drvhost/plugin/host_sink.h"
#include "tools/drvhost/plugin/plugin_loader.h"
#include "tools/drvhost/points/document_text.h"
#include "tools/drvhost/store/history_store.h"
#include "tools/drvhost/store/store_writer.h"

namespace e2e {
namespace {

// The sink hands each completed cycle to the store writer, whose commit
// stores it; the writer says once that records wait for a locked history
// and once that they were stored. A save made while the device restores is
// not handed over.
TEST(HostSinkHistory, HandsCyclesToTheStoreWhichSaysWhenRecordsWaitAndWhenTheyAreStored) {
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
    std::mutex lock;
    drvhost::StoreWriter::Settings writing;
    writing.say = [&](const std::string& line) { said.push_back(line); };
    drvhost::StoreWriter writer(store, lock, clock, writing);
    drvhost::HostSink sink(log, clock, &writer,
                           [&](const std::string& line) { said.push_back("sink: " + line); });
    OtherConnection other(dir / "h.db");
    const unsigned char record[] = {7, 0, 0, 0};

    ASSERT_TRUE(other.Run("BEGIN IMMEDIATE"));
    sink.SaveDeviceHistory(device, record, sizeof record);
    EXPECT_FALSE(writer.CommitNow());
    sink.SaveDeviceHistory(device, record, sizeof record);
    EXPECT_FALSE(writer.CommitNow());
    ASSERT_TRUE(other.Run("COMMIT"));
    EXPECT_TRUE(other.Times().empty());
    sink.SaveDeviceHistory(device, record, sizeof record);
    EXPECT_TRUE(writer.CommitNow());
    EXPECT_EQ(said, (std::vector<std::string>{
                        "history not stored yet: database is locked; the record waits to be "
                        "stored with the next one",
                        "history stored again, with the records that waited"}));
    EXPECT_EQ(other.Times().size(), 3u);

    sink.SetRestoring(true);
    sink.SaveDeviceHistory(device, record, sizeof record);
    sink.SetRestoring(false);
    writer.CommitNow();
    EXPECT_EQ(other.Times().size(), 3u);
}

// Each completed cycle's save reads the device's document once into points:
// the same document code 801 gives, byte for byte as text, described where
// the description says, numbered one more than the cycle before. A restored
// record is no new cycle and keeps the number.
TEST(HostSinkPoints, EachCycleIsReadOnceIntoNumberedPoints) {
    drvhost::LoadedPlugin plugin(QK_PLUGIN_PATH);
    const drvhost::DevicePtr created = plugin.CreateDevice();
    auto& device = dynamic_cast<SPModbus&>(*created);
    device.SetDataId(7);
    drvhost::EventLog log;
    FakeClock clock;
    drvhost::HostSink sink(log, clock, nullptr, [](const std::string&) {});
    device.AttachHost(&sink);
    const drvhost::MemberDescription members = drvhost::ReadMemberDescription(
        "members:\n"
        "  - name: \"A路进线-电压线频率\"\n"
        "    id: feed_a_freq\n"
        "    quantity: frequency\n"
        "    unit: \"Hz\"\n"
        "    feed: A\n",
        "members.yaml");
    sink.SetMembers(&members);
    sink.SetLastSeq(41);
    EXPECT_EQ(sink.Points(), nullptr);
    std::vector<unsigned char> record(221, 0);
    record[0] = 7;  // the data id, in native order

    ASSERT_TRUE(device.LoadFromCache(record.data(), static_cast<int>(record.size())));
    const auto first = sink.Points();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->seq, 42u);
    EXPECT_EQ(first->dataId, 7u);
    EXPECT_EQ(first->utcSeconds, clock.wall);
    ASSERT_NE(first->document, nullptr);
    EXPECT_EQ(*first->document, drvhost::ReadDocument(device));
    EXPECT_EQ(drvhost::DocumentText(*first), drvhost::ReadDocumentText(device));
    const drvhost::Point* frequency = first->Find("feed_a_freq");
    ASSERT_NE(frequency, nullptr);
    EXPECT_TRUE(frequency->numeric);
    EXPECT_EQ(frequency->unit, "Hz");
    EXPECT_EQ(frequency->feed, "A");
    EXPECT_DOUBLE_EQ(frequency->number, (*first->document)["A路进线-电压线频率"].asDouble());
    // Undescribed members keep their names.
    EXPECT_NE(first->Find("更新时间"), nullptr);
    EXPECT_GT(first->points.size(), 60u);

    sink.SetRestoring(true);
    ASSERT_TRUE(device.LoadFromCache(record.data(), static_cast<int>(record.size())));
    sink.SetRestoring(false);
    EXPECT_EQ(sink.Points()->seq, 42u);
    clock.wall += 5;
    ASSERT_TRUE(device.LoadFromCache(record.data(), static_cast<int>(record.size())));
    EXPECT_EQ(sink.Points()->seq, 43u);
    EXPECT_EQ(sink.Points()->utcSeconds, clock.wall);
    // The earlier cycle's points stay as they were for whoever holds them.
    EXPECT_EQ(first->seq, 42u);
}

// The lines drvhost says of an alarm give a described alarm's English label
// first, with the device's own text beside it; others keep the device's text.
TEST(HostSinkAlarms, SayADescribedAlarmByItsLabelWithTheDevicesTextBeside) {
    drvhost::LoadedPlugin plugin(QK_PLUGIN_PATH);
    const drvhost::DevicePtr created = plugin.CreateDevice();
    auto& device = dynamic_cast<SPModbus&>(*created);
    drvhost::EventLog log;
    FakeClock clock;
    std::vector<std::string> said;
    drvhost::HostSink sink(log, clock, nullptr,
                           [&](const std::string& line) { said.push_back(line); });
    const drvhost::MemberDescription members = drvhost::ReadMemberDescription(
        "members:\n"
        "  - {name: \"A-ua\", id: feed_a_ua, quantity: phase voltage, unit: V}\n"
        "alarms:\n"
        "  - {name: \"A路进线总开关分闸\", id: breaker_a_open, label: Feed A main breaker open}\n",
        "members.yaml");
    sink.SetMembers(&members);
    const std::string code = "052106051";
    sink.CheckThresholdBool(device, 1, code, code, "A路进线总开关分闸", "A路进线总开关分闸", true,
                            1);
    sink.CheckThresholdBool(device, 1, code, code, "A路进线总开关分闸", "A路进线总开关分闸", false,
                            2);
    sink.CheckThresholdBool(device, 1, "052100031", "052100031", "系统总告警", "系统总告警", true,
                            3);
    EXPECT_EQ(said, (std::vector<std::string>{
                        "alarm raised: Feed A main breaker open (A路进线总开关分闸 [052106051])",
                        "alarm cleared: Feed A main breaker open (A路进线总开关分闸 [052106051])",
                        "alarm raised: 系统总告警 [052100031]"}));
}

}  // namespace
}  // namespace e2e
