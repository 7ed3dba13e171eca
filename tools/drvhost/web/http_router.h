#pragma once

#include "tools/drvhost/config/member_description.h"
#include "tools/drvhost/web/http_exchange.h"

namespace drvhost {

// Answers one request from `state`, as a pure function of its arguments:
// GET and HEAD only (405 otherwise, with Allow), the path and query checked
// (400 with a one-line reason), a body refused (413), a fixed set of routes and assets (404 for
// anything else). HEAD gets GET's reply; the server leaves out the body.
//   /metrics       Prometheus text format 0.0.4
//   /api/site      lines, devices and the broker
//   /api/device/ID        one device
//   /api/device/ID/document  its latest document text, as the device gave it
//   /api/device/ID/history   a member's plot series, from the history file
//   /api/alarms             the alarm log, from the history file
//   the pages and their assets (page_routes.h): /, /device/ID, /history/ID, /alarms, /assets/
HttpReply Route(const HttpRequest& request, const SiteState& state,
                const MemberDescription& members);

}  // namespace drvhost
