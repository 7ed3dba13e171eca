#pragma once

#include <cstdint>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

#include <json/value.h>
#include <boost/date_time/posix_time/ptime.hpp>

#include "generic_device/local_time.h"
#include "host/ttime.h"

// Alarm id, threshold, recovery value, raised, level.
using ThresholdEntry = std::tuple<std::string, float, float, bool, int>;
using ThresholdMap = std::map<std::string, ThresholdEntry>;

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

protected:
    void StoreDataId() { std::memcpy(&data_, &this->dataId_, sizeof(std::uint32_t)); }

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
};

template <typename Record, typename Base, int RecordType>
bool UniDataDevice<Record, Base, RecordType>::LoadFromCache(const unsigned char* image,
                                                            int length) {
    if (image == nullptr || length != static_cast<int>(sizeof(Record))) return false;
    std::memcpy(&data_, image, sizeof(Record));
    this->dataReady_ = true;
    RoundDone();
    return true;
}

template <typename Record, typename Base, int RecordType>
void UniDataDevice<Record, Base, RecordType>::RoundDone() {
    static_assert(sizeof(Record) >= sizeof(ttime_t), "the record ends with the time record");
    this->dataReady_ = true;
    const boost::posix_time::ptime now = generic_device::LocalTimeNow();
    this->dataTime_ = now;
    const ttime_t stamp = get_ttime(now);
    std::memcpy(reinterpret_cast<unsigned char*>(&data_) + sizeof(Record) - sizeof stamp, &stamp,
                sizeof stamp);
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
bool UniDataDevice<Record, Base, RecordType>::InitSetting(const Json::Value& settings) {
    StoreDataId();
    return Base::InitSetting(settings);
}

template <typename Record, typename Base, int RecordType>
void UniDataDevice<Record, Base, RecordType>::EvaluateMode() {}
