#pragma once

#include <cstddef>
#include <string>

namespace generic_device {

// A signal id must reach the ninth character, which its alarm id replaces.
constexpr std::size_t kShortestSignalId = 9;

inline bool IsShortSignalId(const std::string& signalId) {
    return signalId.size() < kShortestSignalId;
}

// The alarm id of a signal: its id with '6' as fourth and '1' as ninth
// character. The id must not be short.
std::string AlarmIdOfSignal(const std::string& signalId);

}  // namespace generic_device
