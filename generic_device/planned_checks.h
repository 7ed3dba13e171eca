#pragma once

#include <cstdint>
#include <string>

#include "generic_device/threshold_entry.h"
#include "generic_device/threshold_evaluation.h"

namespace generic_device {

// What a mode-1 evaluation reports for one mapped signal, read from the
// document under its lock: the host is called only after the lock is released.
struct SignalCheck {
    std::string alarmId;
    std::string name;
    std::string signalId;
    float value;
};

// One threshold entry's report, decided under the document lock. The entry
// takes its new raised state just before its own call, and only while the
// maps are still those of the load it was decided on.
struct ThresholdReport {
    ThresholdEntry* entry;
    std::uint64_t mapsLoad;
    std::string signal;
    std::string alarmId;
    int level;
    ThresholdOutcome outcome;
};

}  // namespace generic_device
