#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "generic_device/signal_map_forms.h"

namespace generic_device {

// The paths at which a device's signal map file may lie, in the order they
// are tried: by data id, then by device type, under "./ini/" before
// "./ini/vizudu/", YAML before INI.
std::vector<std::string> SignalMapCandidates(const std::string& dataId,
                                             const std::string& deviceType);

// The first candidate that is a regular file (or a symbolic link to one), or
// the empty text.
std::string FindSignalMapFile(const std::string& dataId, const std::string& deviceType);

// A signal map holds a few hundred lines; anything near this size is a wrong
// file, and reading it whole would only grow memory.
constexpr long kLargestSignalMapFile = 4L * 1024 * 1024;

// Throws the error of the file's form (yaml-cpp's for ".yaml", the INI
// reader's otherwise), naming the file, when it is larger than
// kLargestSignalMapFile.
void CheckSignalMapFileSize(const std::string& path);

// Finds and reads the device's signal map file and adds its entries to the
// two maps, which are changed only while `mapsMutex` is held; then lists the
// signals. Errors of the INI reader and of yaml-cpp pass through.
void LoadSignalMapFile(unsigned int dataId, const std::string& deviceType, std::mutex& mapsMutex,
                       SignalIdMap& signals, AlarmIdMap& alarms);

}  // namespace generic_device
