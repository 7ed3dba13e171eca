/*
 * Derives an alarm id by overwriting two characters; a short id throws std::out_of_range.
 */
#include "generic_device/signal_id.h"

namespace generic_device {

std::string AlarmIdOfSignal(const std::string& signalId) {
    std::string alarmId = signalId;
    alarmId.at(3) = '6';
    alarmId.at(8) = '1';
    return alarmId;
}

}  // namespace generic_device
