#pragma once

#include <cstdint>
#include <string>

#include "tools/drvhost/points/device_points.h"
#include "tools/drvhost/publish/as_written.h"
#include "tools/drvhost/publish/deadband_filter.h"

namespace drvhost {

// `utcSeconds` in the local time of the run, ISO 8601 with its offset:
// "2027-01-02T21:40:05+01:00".
std::string LocalTimeText(std::int64_t utcSeconds);

// Who a points message is from: the site's id and the name the site file
// gives the device; each left out of the message when empty.
struct PointsSource {
    std::string site;
    std::string name;
};

// PREFIX/DATAID/points: compact UTF-8 JSON of the device's identity (the
// site, the data id and the device's name, `source`), the
// cycle's seq, time (epoch milliseconds, UTC) and local time, and the
// members ("members", by id) and alarms ("alarms", by id) of `pick`; either
// object is left out when it would be empty.
std::string PointsPayload(const DevicePoints& points, const PointsPick& pick,
                          const PointsSource& source = {});

// PREFIX/DATAID/last: the same form with every member and alarm of `points`
// at the value `filter` last sent for it; seq and time are those of
// `points`, the newest cycle the filter has taken. It alone carries the
// energy counters ("energy", kWh and kvarh by id, and
// "energySkippedSeconds"), which grow every cycle and so would be in every
// points message.
std::string LastPayload(const DevicePoints& points, const DeadbandFilter& filter,
                        const PointsSource& source = {});

}  // namespace drvhost
