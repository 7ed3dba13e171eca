#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/drvhost/health/health_model.h"

namespace drvhost {

// The health messages' payloads, made from the health model's snapshot
// alone: compact JSON objects with their keys in a fixed order, numbers of
// seconds and shares to the thousandth.

// Each starts with the site's id, "site".
// A device's: {"site","dataId","name","slave","line","online","lastCycle",
// "lastCycleSeconds","cyclesCompleted","cyclesFailed","consecutiveFailures",
// "lastError","lineBusyShare"}, with "warning" when the device has one; its
// "name" is the data id when it was given none.
std::string DeviceHealthPayload(const HealthSnapshot& snapshot, std::size_t device);
// A line's: {"site","name","port","portOpen","portFault","neverQuiet","exchanges",
// "failedExchanges","retries","strayFrames","busyShare","devices":[data ids]}.
std::string LineHealthPayload(const HealthSnapshot& snapshot, std::size_t line);
// The run's: {"site","devices","devicesOnline","outboxBacklog","messagesDropped"}, with
// "historyWaiting","historyDropped" when the run keeps a history.
std::string RunHealthPayload(const HealthSnapshot& snapshot);

// "2026-12-17T05:20:01Z" for seconds since the epoch.
std::string UtcTimeText(std::int64_t wallSeconds);

}  // namespace drvhost
