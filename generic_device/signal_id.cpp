#include "generic_device/signal_id.h"

namespace generic_device {

std::string AlarmIdOfSignal(const std::string& signalId) {
    std::string alarmId;
    AlarmIdOfSignal(signalId, alarmId);
    return alarmId;
}

void AlarmIdOfSignal(const std::string& signalId, std::string& alarmId) {
    alarmId = signalId;
    alarmId.at(3) = '6';
    alarmId.at(8) = '1';
}

}  // namespace generic_device
