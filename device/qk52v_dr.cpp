/*
 * Sets the device's line defaults and adds a report on text signals to the generic settings step.
 */
#include "device/qk52v_dr.h"

qk52v_dr::qk52v_dr() {
    deviceType_ = "qk52v_dr";
    baudRate_ = 9600;
    slaveAddr_ = 1;
}

qk52v_dr::~qk52v_dr() = default;

bool qk52v_dr::InitSetting(const Json::Value& settings) {
    StoreDataId();
    const bool accepted = Generic::InitSetting(settings);
    // Tested after the generic step, which may replace the mode.
    if (b_mode_ == 1) ReportTextSignals();
    return accepted;
}
