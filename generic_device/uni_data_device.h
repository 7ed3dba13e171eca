#pragma once

#include <cstdint>
#include <cstring>
#include <ctime>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <json/value.h>
#include <boost/date_time/posix_time/ptime.hpp>

#include "generic_device/ao_report_check.h"
#include "generic_device/ao_setting_index.h"
#include "generic_device/local_time.h"
#include "generic_device/member_walk.h"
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
    UniDataDevice() { std::memset(&data_, 0, sizeof data_); }
    ~UniDataDevice() override = default;

    using Base::LoadFromCache;
    bool LoadFromCache(const unsigned char* image, int length) override;
    void RoundDone() override;
    bool InitSetting(const Json::Value& settings) override;

    virtual void RunCheckThreshold() {}
    virtual void GenJsonData() {}

    // Reports each signal of the document that the map names, with its
    // raised state after hysteresis; `upper` tells the limit's direction.
    // The caller holds jsonMutex_.
    void CheckSignalThresholdMap(ThresholdMap& map, bool upper);

    // Reports `value` under `id` when the host's analogue-report setting of
    // `id` (or a copy of that of `templateId`) finds it due; true if reported.
    bool CheckAOReport(const std::string& templateId, const std::string& id, float value);

protected:
    // The member of jsonData_ named `name` as the document build of this
    // completion wrote it, for a device that keeps where it wrote; null when
    // it cannot tell, and the evaluation looks the name up itself. `guess` is
    // the caller's slot for this name, kept from cycle to cycle. Called with
    // jsonMutex_ held.
    virtual Json::Value* BuiltMember(const std::string& name, std::uint16_t& guess) {
        static_cast<void>(name);
        static_cast<void>(guess);
        return nullptr;
    }

    void StoreDataId() {
        const std::uint32_t dataId = this->DataId();
        std::memcpy(&data_, &dataId, sizeof dataId);
    }

    // The host's dataTime_ and dataReady_, read and written under stampMutex_:
    // completion and queries run on different threads, and an 8-byte time
    // could otherwise be read half-written on a 32-bit target.
    void PublishCycle(boost::posix_time::ptime time);
    boost::posix_time::ptime CycleTime() const;
    bool CycleReady() const;

    alignas(4) Record data_;  // aligned so that word reads never straddle on the target
    std::int32_t b_mode_ = 1;
    std::map<std::string, std::string> alarmSignalIdMap_;
    ThresholdMap upThresholdMap_;
    ThresholdMap up2ThresholdMap_;
    ThresholdMap lowThresholdMap_;
    ThresholdMap low2ThresholdMap_;
    boost::posix_time::ptime jsonDataTime_;
    std::mutex jsonMutex_;
    Json::Value jsonData_;
    std::map<std::string, std::pair<std::string, std::string>> aiSignalIdMap_;

private:
    void EvaluateMode();
    void EvaluateSignals();
    void ReportSignal(const std::string& alarmId, const std::string& signalId, float value,
                      std::time_t now);

    mutable std::mutex stampMutex_;
    generic_device::AoSettingIndex aoSettingIndex_;  // of the cycle being evaluated
    std::vector<std::uint16_t> memberGuesses_;       // BuiltMember's, by signal
};

template <typename Record, typename Base, int RecordType>
bool UniDataDevice<Record, Base, RecordType>::LoadFromCache(const unsigned char* image,
                                                            int length) {
    if (image == nullptr || length != static_cast<int>(sizeof(Record))) return false;
    std::memcpy(&data_, image, sizeof(Record));
    RoundDone();  // which marks the data ready
    return true;
}

template <typename Record, typename Base, int RecordType>
void UniDataDevice<Record, Base, RecordType>::RoundDone() {
    const boost::posix_time::ptime now = generic_device::LocalTimeNow();
    const auto stamp = get_ttime(now);
    static_assert(sizeof stamp == 7 && sizeof(Record) >= sizeof stamp,
                  "the record ends with the host's 7-byte time record");
    std::memcpy(reinterpret_cast<unsigned char*>(&data_) + sizeof(Record) - sizeof stamp, &stamp,
                sizeof stamp);
    // After the stamp: a query thread that sees the new time may build the
    // document at once and must find the record stamped.
    PublishCycle(now);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&data_);
    this->SendSP(RecordType, bytes, sizeof(Record), false);
    this->Reset();
    this->alarmFlag_ = 0;
    this->alarmSeq_ = 1;
    RunCheckThreshold();
    if (b_mode_ == 1 || b_mode_ == 5) {
        GenJsonData();
        EvaluateMode();
    }
    std::cout << "rvSize is " << this->ruleValues_.size() << std::endl;
    if (this->DoBatchCheckThreshold(this->ruleValues_)) this->alarmFlag_ |= 1;
    this->SaveDeviceHistory(bytes, sizeof(Record));
    this->ruleValues_.clear();
}

template <typename Record, typename Base, int RecordType>
void UniDataDevice<Record, Base, RecordType>::PublishCycle(boost::posix_time::ptime time) {
    std::lock_guard<std::mutex> lock(stampMutex_);
    this->dataTime_ = time;
    this->dataReady_ = true;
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
        b_mode_ = generic_device::LeadingInt32(app["b_mode"].asString());
        std::cout << "InitSetting " << this->DataId() << " b_mode_:" << b_mode_ << std::endl;
    }
    // The maps that cycles read change only under jsonMutex_, so a host that
    // reconfigures a running device cannot race a cycle completion.
    if (b_mode_ == 1) {
        generic_device::LoadSignalMapFile(this->DataId(), this->DeviceType(), jsonMutex_,
                                          aiSignalIdMap_, alarmSignalIdMap_);
    } else if (b_mode_ == 3) {
        generic_device::PrintThresholdIdentifiers(settings, this->DataId(), this->levelTable_,
                                                  this->valueTable_);
    } else if (b_mode_ == 5) {
        std::lock_guard<std::mutex> lock(jsonMutex_);
        generic_device::LoadThresholdMaps(
            settings, {upThresholdMap_, up2ThresholdMap_, lowThresholdMap_, low2ThresholdMap_});
    }
    return Base::InitSetting(settings);
}

template <typename Record, typename Base, int RecordType>
void UniDataDevice<Record, Base, RecordType>::EvaluateMode() {
    std::lock_guard<std::mutex> lock(jsonMutex_);
    if (b_mode_ == 1) {
        EvaluateSignals();
    } else if (b_mode_ == 5) {
        CheckSignalThresholdMap(upThresholdMap_, true);
        CheckSignalThresholdMap(up2ThresholdMap_, true);
        CheckSignalThresholdMap(lowThresholdMap_, false);
        CheckSignalThresholdMap(low2ThresholdMap_, false);
    }
}

// Mode 1: every mapped signal that the document holds goes to the host's
// threshold check and to the report check. Looking a signal up adds it to
// the document as null when absent. A member the device's build has just
// written is taken from the device; for the others, the map and the document
// order their names alike, so one walk along the document finds them all. The
// report checks of one cycle share its time and a sorted index of the host's
// settings.
template <typename Record, typename Base, int RecordType>
void UniDataDevice<Record, Base, RecordType>::EvaluateSignals() {
    const std::time_t now = std::time(nullptr);
    aoSettingIndex_.Take(this->aoSettingMap_);
    generic_device::MemberWalk document(jsonData_);
    if (memberGuesses_.size() < aiSignalIdMap_.size()) memberGuesses_.resize(aiSignalIdMap_.size());
    auto guess = memberGuesses_.begin();
    std::string alarmId;
    for (const auto& signal : aiSignalIdMap_) {
        std::uint16_t& memberGuess = *guess++;
        const std::string& signalId = signal.second.first;
        if (generic_device::IsShortSignalId(signalId)) continue;
        generic_device::AlarmIdOfSignal(signalId, alarmId);
        Json::Value* built = BuiltMember(signal.first, memberGuess);
        const Json::Value& member = built != nullptr ? *built : document.Demand(signal.first);
        if (member.isNull()) continue;
        const float value = member.asFloat();
        this->CheckThreshold(alarmId, signal.second.second, value, 1);
        ReportSignal(alarmId, signalId, value, now);
    }
}

// As CheckAOReport, finding the setting through the cycle's index first.
template <typename Record, typename Base, int RecordType>
void UniDataDevice<Record, Base, RecordType>::ReportSignal(const std::string& alarmId,
                                                           const std::string& signalId, float value,
                                                           std::time_t now) {
    SMDVDevice::BAOSetting* setting = aoSettingIndex_.Find(signalId);
    const bool due = setting != nullptr ? generic_device::ReportIfDue(*setting, value, now)
                                        : generic_device::TakeAoReport(this->aoSettingMap_, alarmId,
                                                                       signalId, value, now);
    if (due) this->SMDVDevice::CheckAOReport(signalId, value);
}

template <typename Record, typename Base, int RecordType>
void UniDataDevice<Record, Base, RecordType>::CheckSignalThresholdMap(ThresholdMap& map,
                                                                      bool upper) {
    for (auto& limit : map) {
        const std::string& signal = limit.first;
        // find() never adds to the document, unlike operator[].
        const Json::Value* member = jsonData_.find(signal.data(), signal.data() + signal.size());
        if (member == nullptr || !member->isNumeric()) continue;
        ThresholdEntry& entry = limit.second;
        const generic_device::ThresholdOutcome outcome =
            generic_device::EvaluateThreshold(entry, member->asFloat(), upper);
        this->CheckThresholdBool(std::get<4>(entry), signal, std::get<0>(entry), outcome.valueText,
                                 outcome.description, outcome.active, 1);
    }
}

template <typename Record, typename Base, int RecordType>
bool UniDataDevice<Record, Base, RecordType>::CheckAOReport(const std::string& templateId,
                                                            const std::string& id, float value) {
    if (!generic_device::TakeAoReport(this->aoSettingMap_, templateId, id, value,
                                      std::time(nullptr))) {
        return false;
    }
    this->SMDVDevice::CheckAOReport(id, value);
    return true;
}
