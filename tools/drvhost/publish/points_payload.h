#pragma once

#include <cstdint>
#include <string>

#include "tools/drvhost/points/device_points.h"
#include "tools/drvhost/publish/deadband_filter.h"

namespace drvhost {

// A number as the points payloads write it: seven significant digits, all
// a single-precision reading holds. The deadband compares these, so that a
// subscriber's series is judged by the numbers it received.
double AsWritten(double value);

// `utcSeconds` in the local time of the run, ISO 8601 with its offset:
// "2027-01-02T21:40:05+01:00".
std::string LocalTimeText(std::int64_t utcSeconds);

// PREFIX/DATAID/points: compact UTF-8 JSON of the device's identity, the
// cycle's seq, time (epoch milliseconds, UTC) and local time, and the
// members ("members", by id) and alarms ("alarms", by id) of `pick`; either
// object is left out when it would be empty.
std::string PointsPayload(const DevicePoints& points, const PointsPick& pick);

// PREFIX/DATAID/last: the same form with every member and alarm of `points`
// at the value `filter` last sent for it; seq and time are those of
// `points`, the newest cycle the filter has taken. It alone carries the
// energy counters ("energy", kWh and kvarh by id, and
// "energySkippedSeconds"), which grow every cycle and so would be in every
// points message.
std::string LastPayload(const DevicePoints& points, const DeadbandFilter& filter);

}  // namespace drvhost
