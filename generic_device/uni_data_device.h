#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <json/value.h>
#include <boost/date_time/posix_time/ptime.hpp>

#include "generic_device/ao_report_check.h"
#include "generic_device/local_time.h"
#include "generic_device/planned_checks.h"
#include "generic_device/setting_text.h"
#include "generic_device/signal_id.h"
#include "generic_device/signal_map_file.h"
#include "generic_device/threshold_entry.h"
#include "generic_device/threshold_evaluation.h"
#include "generic_device/threshold_identifiers.h"
#include "generic_device/threshold_settings.h"
#include "host/smd_v_device.h"
#include "host/ttime.h"

// A device that polls one fixed record of type Record over the protocol base
// Base and hands it to the host under the record type code RecordType. It owns
// the record, completes each cycle, and holds the configuration and the
// signal document that every such device shares; the device class fills in
// the document build and its own alarm rules.
template <typename Record, typename Base, int RecordType>
class UniDataDevice : public Base {
public:
    UniDataDevice() {
        std::memset(&data_, 0, sizeof data_);
        std::memset(&completedData_, 0, sizeof completedData_);
    }
    ~UniDataDevice() override = default;

    using Base::LoadFromCache;
    bool LoadFromCache(const unsigned char* image, int length) override;
    void RoundDone() override;
    bool InitSetting(const Json::Value& settings) override;

    virtual void RunCheckThreshold() {}
    virtual void GenJsonData() {}

    // Reports each signal of the document that the map names, with its
    // raised state after hysteresis; `upper` tells the limit's direction.
    // Takes jsonMutex_ to read the document and the map, never around a call.
    void CheckSignalThresholdMap(ThresholdMap& map, bool upper);

    // Reports `value` under `id` when the host's analogue-report setting of
    // `id` (or a copy of that of `templateId`) finds it due; true if reported.
    bool CheckAOReport(const std::string& templateId, const std::string& id, float value);

    // Where the device reads the calendar time: the completion stamp, the
    // value query's age and the report check. The system clock unless a test
    // sets another; set it before the device is used.
    using Clock = std::function<std::time_t()>;
    void SetClock(Clock clock) { clock_ = std::move(clock); }
    std::time_t Now() const { return clock_(); }

protected:
    // The record's head is written here by the host's thread while cycles
    // fill the rest of data_, and read whole under the same lock at completion.
    void StoreDataId() {
        const std::uint32_t dataId = this->DataId();
        std::lock_guard<std::mutex> lock(jsonMutex_);
        std::memcpy(&data_, &dataId, sizeof dataId);
    }

    // The host's dataTime_ and dataReady_, read and written under stampMutex_:
    // completion and queries run on different threads, and an 8-byte time
    // could otherwise be read half-written on a 32-bit target.
    void MarkReady();
    void PublishCycleTime(boost::posix_time::ptime time);
    boost::posix_time::ptime CycleTime() const;
    bool CycleReady() const;

    alignas(4) Record data_;  // aligned so that word reads never straddle on the target
    // The record of the last completed cycle, copied under jsonMutex_ at its
    // completion: the document is built from it, so it shows one whole cycle
    // even while the replies of the next one arrive.
    alignas(4) Record completedData_;
    // Written under jsonMutex_ together with the maps it selects; atomic so
    // that code 320 reads it without the lock from any thread.
    std::atomic<std::int32_t> b_mode_{1};
    std::map<std::string, std::string> alarmSignalIdMap_;
    ThresholdMap upThresholdMap_;
    ThresholdMap up2ThresholdMap_;
    ThresholdMap lowThresholdMap_;
    ThresholdMap low2ThresholdMap_;
    boost::posix_time::ptime jsonDataTime_;
    // Completions so far, and the one the document was last built for; both
    // change under jsonMutex_. The document is rebuilt once per completion,
    // however close the completions come.
    std::uint64_t completions_ = 0;
    std::uint64_t jsonDataCompletion_ = 0;
    // Loads of the threshold maps so far, under jsonMutex_: a raised state
    // decided before a reload never lands in the maps that replaced them.
    std::uint64_t thresholdMapsLoads_ = 0;
    std::mutex jsonMutex_;
    Json::Value jsonData_;
    std::map<std::string, std::pair<std::string, std::string>> aiSignalIdMap_;

private:
    void EvaluateMode(std::int32_t mode);
    void CheckMappedSignals();
    bool NextSignalCheck(std::optional<std::string>& handled, generic_device::SignalCheck& check);
    void PlanThresholdReports(ThresholdMap& map, bool upper,
                              std::vector<generic_device::ThresholdReport>& reports);
    void MakeThresholdReports(const std::vector<generic_device::ThresholdReport>& reports);

    Clock clock_ = [] { return std::time(nullptr); };
    mutable std::mutex stampMutex_;
};

template <typename Record, typename Base, int RecordType>
bool UniDataDevice<Record, Base, RecordType>::LoadFromCache(const unsigned char* image,
                                                            int length) {
    if (image == nullptr || length != static_cast<int>(sizeof(Record))) return false;
    {
        std::lock_guard<std::mutex> lock(jsonMutex_);
        std::memcpy(&data_, image, sizeof(Record));
    }
    MarkReady();
    RoundDone();
    return true;
}

template <typename Record, typename Base, int RecordType>
void UniDataDevice<Record, Base, RecordType>::RoundDone() {
    // First: a completion whose time cannot be converted has changed nothing else.
    MarkReady();
    const boost::posix_time::ptime now = generic_device::LocalTime(Now());
    const auto stamp = get_ttime(now);
    static_assert(sizeof stamp == 7 && sizeof(Record) >= sizeof stamp,
                  "the record ends with the host's 7-byte time record");
    std::memcpy(reinterpret_cast<unsigned char*>(&data_) + sizeof(Record) - sizeof stamp, &stamp,
                sizeof stamp);
    {
        std::lock_guard<std::mutex> lock(jsonMutex_);
        completedData_ = data_;
        ++completions_;
    }
    // After the stamp: a query thread that sees the new time may build the
    // document at once and must find the record stamped.
    PublishCycleTime(now);
    // The completed copy is written only here, so this thread reads it freely.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&completedData_);
    this->SendSP(RecordType, bytes, sizeof(Record), false);
    this->Reset();
    this->alarmFlag_ = 0;
    this->alarmSeq_ = 1;
    RunCheckThreshold();
    const std::int32_t mode = b_mode_;
    if (mode == 1 || mode == 5) {
        GenJsonData();
        EvaluateMode(mode);
    }
    std::cout << "rvSize is " << this->ruleValues_.size() << std::endl;
    if (this->DoBatchCheckThreshold(this->ruleValues_)) this->alarmFlag_ |= 1;
    this->SaveDeviceHistory(bytes, sizeof(Record));
    this->ruleValues_.clear();
}

template <typename Record, typename Base, int RecordType>
void UniDataDevice<Record, Base, RecordType>::MarkReady() {
    std::lock_guard<std::mutex> lock(stampMutex_);
    this->dataReady_ = true;
}

template <typename Record, typename Base, int RecordType>
void UniDataDevice<Record, Base, RecordType>::PublishCycleTime(boost::posix_time::ptime time) {
    std::lock_guard<std::mutex> lock(stampMutex_);
    this->dataTime_ = time;
}

template <typename Record, typename Base, int RecordType>
boost::posix_time::ptime UniDataDevice<Record, Base, RecordType>::CycleTime() const {
    std::lock_guard<std::mutex> lock(stampMutex_);
    return this->dataTime_;
}

template <typename Record, typename Base, int RecordType>
bool UniDataDevice<Record, Base, RecordType>::CycleReady() const {
    std::lock_guard<std::mutex> lock(stampMutex_);
    return this->dataReady_;
}

template <typename Record, typename Base, int RecordType>
bool UniDataDevice<Record, Base, RecordType>::InitSetting(const Json::Value& settings) {
    StoreDataId();
    const Json::Value& app = settings["appSetting"];
    if (app.isObject() && !app["b_mode"].isNull()) {
        const std::int32_t mode = generic_device::LeadingInt32(app["b_mode"].asString());
        {
            std::lock_guard<std::mutex> lock(jsonMutex_);
            b_mode_ = mode;
        }
        std::cout << "InitSetting " << this->DataId() << " b_mode_:" << mode << std::endl;
    }
    // The mode and the maps that cycles read change only under jsonMutex_, so
    // a host may reconfigure a running device at any moment. This thread is
    // their only writer.
    const std::int32_t inForce = b_mode_;
    if (inForce == 1) {
        generic_device::LoadSignalMapFile(this->DataId(), this->DeviceType(), jsonMutex_,
                                          aiSignalIdMap_, alarmSignalIdMap_);
    } else if (inForce == 3) {
        generic_device::PrintThresholdIdentifiers(settings, this->DataId(), this->levelTable_,
                                                  this->valueTable_);
    } else if (inForce == 5) {
        std::lock_guard<std::mutex> lock(jsonMutex_);
        ++thresholdMapsLoads_;
        generic_device::LoadThresholdMaps(
            settings, {upThresholdMap_, up2ThresholdMap_, lowThresholdMap_, low2ThresholdMap_});
    }
    return Base::InitSetting(settings);
}

// The document and the maps are read under jsonMutex_, the host is called
// after it is released: a host may call back into the device from any call.
template <typename Record, typename Base, int RecordType>
void UniDataDevice<Record, Base, RecordType>::EvaluateMode(std::int32_t mode) {
    if (mode == 1) {
        CheckMappedSignals();
        return;
    }
    std::vector<generic_device::ThresholdReport> reports;
    {
        std::lock_guard<std::mutex> lock(jsonMutex_);
        PlanThresholdReports(upThresholdMap_, true, reports);
        PlanThresholdReports(up2ThresholdMap_, true, reports);
        PlanThresholdReports(lowThresholdMap_, false, reports);
        PlanThresholdReports(low2ThresholdMap_, false, reports);
    }
    MakeThresholdReports(reports);
}

// Mode 1: each mapped signal in key order goes to the host's threshold check
// and to the report check, one after the other. A signal is looked up only
// after the calls of the one before, so a host that reads the document from
// a call sees just the members looked up so far, and one whose call throws
// leaves the later signals unlooked-up.
template <typename Record, typename Base, int RecordType>
void UniDataDevice<Record, Base, RecordType>::CheckMappedSignals() {
    std::optional<std::string> handled;
    generic_device::SignalCheck check;
    while (NextSignalCheck(handled, check)) {
        this->CheckThreshold(check.alarmId, check.name, check.value, 1);
        CheckAOReport(check.alarmId, check.signalId, check.value);
    }
}

// Looks up the mapped signals after the key `handled` (from the first when
// none) until one that the document holds as a number, which becomes `check`
// and `handled`; false when none is left. Looking a signal up adds it to the
// document as null when absent. One that the document holds as anything else
// (a text, "AlertArray") gets no checks, as in mode 5, and one with a short id
// is not looked up. No iterator outlives the lock: InitSetting may change the
// map between two calls, and the walk goes on after the last key handled.
template <typename Record, typename Base, int RecordType>
bool UniDataDevice<Record, Base, RecordType>::NextSignalCheck(std::optional<std::string>& handled,
                                                              generic_device::SignalCheck& check) {
    std::lock_guard<std::mutex> lock(jsonMutex_);
    auto signal = handled ? aiSignalIdMap_.upper_bound(*handled) : aiSignalIdMap_.begin();
    for (; signal != aiSignalIdMap_.end(); ++signal) {
        const std::string& signalId = signal->second.first;
        if (generic_device::IsShortSignalId(signalId)) continue;
        const Json::Value& member = jsonData_[signal->first];
        if (!member.isNumeric()) continue;
        handled = signal->first;
        check = {generic_device::AlarmIdOfSignal(signalId), signal->second.second, signalId,
                 member.asFloat()};
        return true;
    }
    return false;
}

template <typename Record, typename Base, int RecordType>
void UniDataDevice<Record, Base, RecordType>::CheckSignalThresholdMap(ThresholdMap& map,
                                                                      bool upper) {
    std::vector<generic_device::ThresholdReport> reports;
    {
        std::lock_guard<std::mutex> lock(jsonMutex_);
        PlanThresholdReports(map, upper, reports);
    }
    MakeThresholdReports(reports);
}

// Decides each entry's state on a copy: the entry itself changes only when
// its report is made. The caller holds jsonMutex_.
template <typename Record, typename Base, int RecordType>
void UniDataDevice<Record, Base, RecordType>::PlanThresholdReports(
    ThresholdMap& map, bool upper, std::vector<generic_device::ThresholdReport>& reports) {
    for (auto& limit : map) {
        const std::string& signal = limit.first;
        // find() never adds to the document, unlike operator[].
        const Json::Value* member = jsonData_.find(signal.data(), signal.data() + signal.size());
        if (member == nullptr || !member->isNumeric()) continue;
        ThresholdEntry decided = limit.second;
        reports.push_back({&limit.second, thresholdMapsLoads_, signal, std::get<0>(decided),
                           std::get<4>(decided),
                           generic_device::EvaluateThreshold(decided, member->asFloat(), upper)});
    }
}

// A call that throws leaves every later entry in its previous state.
template <typename Record, typename Base, int RecordType>
void UniDataDevice<Record, Base, RecordType>::MakeThresholdReports(
    const std::vector<generic_device::ThresholdReport>& reports) {
    for (const generic_device::ThresholdReport& report : reports) {
        {
            std::lock_guard<std::mutex> lock(jsonMutex_);
            if (report.mapsLoad == thresholdMapsLoads_) {
                std::get<3>(*report.entry) = report.outcome.active;
            }
        }
        this->CheckThresholdBool(report.level, report.signal, report.alarmId,
                                 report.outcome.valueText, report.outcome.description,
                                 report.outcome.active, 1);
    }
}

// The clock is read at each check: the host's calls before it take their time.
template <typename Record, typename Base, int RecordType>
bool UniDataDevice<Record, Base, RecordType>::CheckAOReport(const std::string& templateId,
                                                            const std::string& id, float value) {
    if (!generic_device::TakeAoReport(this->aoSettingMap_, templateId, id, value, Now())) {
        return false;
    }
    this->SMDVDevice::CheckAOReport(id, value);
    return true;
}
