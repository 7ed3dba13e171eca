#pragma once

#include <functional>
#include <string>

#include "tools/drvhost/config/host_settings.h"
#include "tools/drvhost/plugin/host_sink.h"
#include "tools/drvhost/store/history_store.h"

class SPModbus;

namespace drvhost {

// Applies the settings and turns the device's exceptions into one line that
// names the file at fault (tools::UsageError). The process must be in
// `workdir` already, where the device finds its ./ini/ files. An empty
// `settingsPath`: the settings are an empty object. Returns what the device
// goes without for its alarms (MissingAlarmSource); empty when nothing.
std::string ConfigureDevice(SPModbus& device, const HostSettings& settings,
                            const std::string& settingsPath, const std::string& workdir);

// Hands the device its newest stored record, which the sink does not store
// again. False, with the reason said, when the record is another data id's,
// too short, or refused by the device.
bool RestoreRecord(SPModbus& device, const HistoryStore::Record& stored, HostSink& sink,
                   const std::function<void(const std::string&)>& say);

}  // namespace drvhost
