#pragma once

#include <string>

#include "tools/drvhost/config/member_description.h"
#include "tools/drvhost/web/http_exchange.h"
#include "tools/drvhost/web/metrics_labels.h"
#include "tools/drvhost/web/sample_value.h"

namespace drvhost {

// The /metrics page in Prometheus's text format 0.0.4: each device's up
// state, last cycle time and cycle counters; the measurements, states and
// alarms of the devices that are online, named by the member description
// (without one, every numeric member as drvhost_member_value); each line's
// exchanges by result, retries, stray frames and wire busy ratio; the
// outbox when the run publishes. With the state's cache, each device's
// points are rendered once for all the scrapes of its snapshot.
std::string MetricsText(const SiteState& state, const MemberDescription& members);

}  // namespace drvhost
