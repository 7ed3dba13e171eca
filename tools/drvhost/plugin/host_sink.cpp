#include "tools/drvhost/plugin/host_sink.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "host/smd_v_device.h"
#include "tools/drvhost/plugin/cycle_points.h"
#include "tools/drvhost/points/document_text.h"
#include "tools/drvhost/publish/publisher.h"
#include "tools/drvhost/store/alarm_log.h"
#include "tools/drvhost/store/cycle_seq.h"
#include "tools/drvhost/store/energy_store.h"
#include "tools/drvhost/store/numeric_members.h"
#include "tools/drvhost/store/plot_series.h"
#include "tools/drvhost/store/store_writer.h"

namespace drvhost {
namespace {

// The store's hand-over lock; none without a store.
std::unique_lock<std::mutex> Hold(StoreWriter* store) {
    return store != nullptr ? std::unique_lock<std::mutex>(store->HandOverLock())
                            : std::unique_lock<std::mutex>();
}

const MemberDescription kNoMembers;

}  // namespace

HostSink::HostSink(EventLog& log, Clock& clock, StoreWriter* store,
                   std::function<void(const std::string&)> notify)
    : log_(log), clock_(clock), store_(store), notify_(std::move(notify)) {}

void HostSink::SetEnergy(double gapSeconds, EnergyTotals restored, EnergyStore* store) {
    energy_.emplace(gapSeconds, std::move(restored));
    energyStore_ = store;
}

void HostSink::SendSP(SMDVDevice&, int type, const unsigned char* data, unsigned int len,
                      bool flag) {
    log_.Record([&] { return host::ShapeSendSP(type, data, len, flag); });
}

void HostSink::SaveDeviceHistory(SMDVDevice& device, const unsigned char* data, unsigned int len) {
    log_.Record([&] { return host::ShapeSaveDeviceHistory(data, len); });
    // The cycle's one reading, which every output takes. A restored record
    // is no new cycle: it keeps the last one's number.
    const std::int64_t now = clock_.WallSeconds();
    DevicePoints read = ReadCyclePoints(device, members_ != nullptr ? *members_ : kNoMembers,
                                        device.DataId(), restoring_ ? seq_ : ++seq_, now);
    if (energy_) {
        // A restored record shows the stored counters and adds nothing.
        if (!restoring_) {
            energy_->Advance(
                read, {std::chrono::duration<double>(clock_.Now().time_since_epoch()).count(),
                       clock_.WallMillis()});
        }
        read.energy = energy_->Totals();
    }
    points_ = std::make_shared<const DevicePoints>(std::move(read));
    if (store_ == nullptr || restoring_) return;
    // Made before the lock, which the device's call has no need of. Only
    // memory is touched under it: the store writer commits what was handed
    // over, and only then does anything of it go out.
    const std::string document = publisher_ != nullptr && publisher_->TakesDocument()
                                     ? DocumentText(*points_)
                                     : std::string();
    std::vector<NumericMember> members;
    if (plots_ != nullptr) members = NumericMembers(*points_);
    const auto held = Hold(store_);
    if (publisher_ != nullptr) publisher_->Completing(*points_, document);
    if (plots_ != nullptr) plots_->Stage(device.DataId(), now, std::move(members));
    if (cycleSeq_ != nullptr) cycleSeq_->Stage(device.DataId(), points_->seq);
    if (energyStore_ != nullptr) energyStore_->Stage(device.DataId(), points_->energy);
    store_->Hand(device.DataId(), now, data, len);
}

void HostSink::Reset(SMDVDevice&) {
    log_.Record([] { return host::ShapeReset(); });
}

bool HostSink::DoBatchCheckThreshold(SMDVDevice&, const std::vector<rule_value>& rules) {
    log_.Record([&] { return host::ShapeDoBatchCheckThreshold(rules); });
    return false;  // no rule is ever queued: this host keeps no signal thresholds
}

bool HostSink::CheckThreshold(SMDVDevice&, const std::string& id, const std::string& name,
                              float value, int last) {
    log_.Record([&] { return host::ShapeCheckThreshold(id, name, value, last); });
    return false;
}

bool HostSink::CheckThresholdBool(SMDVDevice& device, int level, const std::string& a,
                                  const std::string& b, const std::string& c, const std::string& d,
                                  bool active, unsigned short seq) {
    log_.Record([&] { return host::ShapeCheckThresholdBool(level, a, b, c, d, active, seq); });
    const AlarmReport report{level, a, b, c, d, active};
    const AlarmBoard::Change change = alarms_.Report(report);
    if (change != AlarmBoard::Change::None && (publisher_ != nullptr || alarmLog_ != nullptr)) {
        const auto held = Hold(store_);
        if (publisher_ != nullptr) publisher_->Alarm(device.DataId(), report, seq);
        if (alarmLog_ != nullptr) {
            alarmLog_->Stage(
                {device.DataId(), clock_.WallSeconds(), active, level, a, b, c, d, seq});
        }
    }
    const std::string on = name_ ? " on " + name_() : std::string();
    // A fixed alarm's third text is its key in the document's alarm object:
    // its English label goes first, the device's own text beside it.
    const AlarmMeaning* meaning = members_ != nullptr ? members_->FindAlarm(c) : nullptr;
    const std::string text = meaning != nullptr && !meaning->label.empty()
                                 ? meaning->label + " (" + report.Text() + ")"
                                 : report.Text();
    switch (change) {
        case AlarmBoard::Change::Raised:
            notify_("alarm raised" + on + ": " + text);
            break;
        case AlarmBoard::Change::Cleared:
            notify_("alarm cleared" + on + ": " + text);
            break;
        case AlarmBoard::Change::None:
            break;
    }
    return true;
}

void HostSink::CheckAOReport(SMDVDevice&, const std::string& id, float value) {
    log_.Record([&] { return host::ShapeCheckAOReport(id, value); });
}

int HostSink::DeviceIoControl(SMDVDevice&, int, const void*, int, void*, int, int&) {
    return 0;  // no generic control of its own: the device's output stands
}

bool HostSink::InitSetting(SMDVDevice&, const Json::Value&) {
    return true;
}

}  // namespace drvhost
