#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/services.h"
#include "tools/drvhost/config/member_description.h"
#include "tools/drvhost/line/clock.h"
#include "tools/drvhost/points/device_points.h"
#include "tools/drvhost/points/energy_counters.h"
#include "tools/drvhost/report/alarm_board.h"
#include "tools/drvhost/report/event_log.h"

namespace drvhost {

class AlarmLog;
class CycleSeq;
class EnergyStore;
class PlotSeries;
class Publisher;
class StoreWriter;

// The rest of the host for one device: logs every call, keeps the alarm
// board, hands each completed cycle to the store writer. `notify` receives
// drvhost's own lines for people.
class HostSink : public host::HostSink {
public:
    HostSink(EventLog& log, Clock& clock, StoreWriter* store,
             std::function<void(const std::string&)> notify);

    const AlarmBoard& Alarms() const { return alarms_; }
    // The points of the latest completed cycle (or of the restored record),
    // read once at its history save on the device's polling thread; null
    // before the first. Read them on that thread, or before polling starts.
    std::shared_ptr<const DevicePoints> Points() const { return points_; }
    // What the points' members mean; none: keyed by the document's names.
    // Set before polling; `members` outlives the sink.
    void SetMembers(const MemberDescription* members) { members_ = members; }
    // The sequence number of the device's last completed cycle (0: none):
    // the next cycle's points take one more. Set before polling.
    void SetLastSeq(std::uint64_t seq) { seq_ = seq; }
    // Where each completed cycle's number is staged for the store's next
    // commit, so that the numbers rise across restarts; none: nowhere.
    void SetCycleSeq(CycleSeq* cycleSeq) { cycleSeq_ = cycleSeq; }
    // Each completed cycle's power points are integrated into energy
    // counters that go on from `restored`, never across a gap longer than
    // `gapSeconds`; the counters ride on the points and are staged for the
    // history's next commit in `store` (none: kept for this run only). Set
    // before polling.
    void SetEnergy(double gapSeconds, EnergyTotals restored, EnergyStore* store);
    // While the device restores a stored record it saves it again under the
    // time of now; that save is logged but not stored, so a restart adds no
    // duplicate row.
    void SetRestoring(bool restoring) { restoring_ = restoring; }
    // Where completed records are handed over to be stored; none: nowhere.
    // Its hand-over lock is held while the store's companions and the
    // publisher are staged. Set before polling.
    void SetStore(StoreWriter* store) { store_ = store; }
    // Hears of completed cycles and alarm changes; none: nothing is published.
    void SetPublisher(Publisher* publisher) { publisher_ = publisher; }
    // What the alarm lines call the device ("alarm raised on NAME: ..."),
    // asked as each is said; none: they name no device.
    void SetDeviceName(std::function<std::string()> name) { name_ = std::move(name); }
    // Where each completed cycle's numeric members and each raised or
    // cleared alarm are staged for the store's next commit; none: nowhere.
    void SetPlots(PlotSeries* plots) { plots_ = plots; }
    void SetAlarmLog(AlarmLog* alarmLog) { alarmLog_ = alarmLog; }

    void SendSP(SMDVDevice& device, int type, const unsigned char* data, unsigned int len,
                bool flag) override;
    void SaveDeviceHistory(SMDVDevice& device, const unsigned char* data,
                           unsigned int len) override;
    void Reset(SMDVDevice& device) override;
    bool DoBatchCheckThreshold(SMDVDevice& device, const std::vector<rule_value>& rules) override;
    bool CheckThreshold(SMDVDevice& device, const std::string& id, const std::string& name,
                        float value, int last) override;
    bool CheckThresholdBool(SMDVDevice& device, int level, const std::string& a,
                            const std::string& b, const std::string& c, const std::string& d,
                            bool active, unsigned short seq) override;
    void CheckAOReport(SMDVDevice& device, const std::string& id, float value) override;
    int DeviceIoControl(SMDVDevice& device, int code, const void* in, int inLen, void* out,
                        int outCap, int& outLen) override;
    bool InitSetting(SMDVDevice& device, const Json::Value& settings) override;

private:
    EventLog& log_;
    Clock& clock_;
    StoreWriter* store_;
    std::function<void(const std::string&)> notify_;
    std::function<std::string()> name_;
    AlarmBoard alarms_;
    bool restoring_ = false;
    Publisher* publisher_ = nullptr;
    PlotSeries* plots_ = nullptr;
    AlarmLog* alarmLog_ = nullptr;
    const MemberDescription* members_ = nullptr;
    std::uint64_t seq_ = 0;
    CycleSeq* cycleSeq_ = nullptr;
    std::shared_ptr<const DevicePoints> points_;
    std::optional<EnergyCounters> energy_;
    EnergyStore* energyStore_ = nullptr;
};

}  // namespace drvhost
