#pragma once

#include <string>

#include "tools/drvhost/config/member_description.h"
#include "tools/drvhost/web/http_exchange.h"

namespace drvhost {

// The /metrics page in Prometheus's text format 0.0.4: each device's up
// state, last cycle time and cycle counters; the measurements, states and
// alarms of the devices that are online, named by the member description
// (without one, every numeric member as drvhost_member_value); each line's
// exchanges by result, retries, stray frames and wire busy ratio; the
// outbox when the run publishes.
std::string MetricsText(const SiteState& state, const MemberDescription& members);

// A sample value as Prometheus reads it: the shortest text that reads back
// to the same double, NaN and ±Inf by their names.
std::string SampleValue(double value);

// A label value with \, " and newline escaped.
std::string LabelValue(const std::string& text);

}  // namespace drvhost
