#include "generic_device/signal_id.h"

#include <cstring>

namespace generic_device {

std::string AlarmIdOfSignal(const std::string& signalId) {
    std::string alarmId = signalId;
    AlarmIdOfSignal(signalId, alarmId);
    return alarmId;
}

void AlarmIdOfSignal(const std::string& signalId, std::string& alarmId) {
    // A loop over ids of one length copies into storage of that length,
    // eight bytes at a time, the last eight overlapping the ones before.
    const std::size_t size = signalId.size();
    if (alarmId.size() == size && size >= 8) {
        char* to = alarmId.data();
        const char* from = signalId.data();
        for (std::size_t at = 0; at + 8 < size; at += 8) std::memcpy(to + at, from + at, 8);
        std::memcpy(to + size - 8, from + size - 8, 8);
    } else {
        alarmId = signalId;
    }
    alarmId.at(3) = '6';
    alarmId.at(8) = '1';
}

}  // namespace generic_device
