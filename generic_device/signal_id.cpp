#include "generic_device/signal_id.h"

#include <cstring>

namespace generic_device {

std::string AlarmIdOfSignal(const std::string& signalId) {
    std::string alarmId;
    AlarmIdOfSignal(signalId, alarmId);
    return alarmId;
}

void AlarmIdOfSignal(const std::string& signalId, std::string& alarmId) {
    // A loop over ids of one length copies into storage of that length.
    if (alarmId.size() == signalId.size()) {
        std::memcpy(alarmId.data(), signalId.data(), signalId.size());
    } else {
        alarmId = signalId;
    }
    alarmId.at(3) = '6';
    alarmId.at(8) = '1';
}

}  // namespace generic_device
