#pragma once

#include <optional>
#include <string>

#include "tools/drvhost/pages/page_reply.h"

namespace drvhost {

// The page or asset at a decoded, checked path, from the compiled-in table:
//   /                 the site
//   /device/ID        one device
//   /history/ID       plots of a device's members (?member=NAME&span=SECONDS)
//   /alarms           the alarm log (?dataId=ID)
//   /assets/NAME      the pages' scripts, style sheet and Chart.js
// None when the path is none of these; the pages read the JSON API
// themselves, so the ID is only checked to be a number here.
std::optional<PageReply> PageAt(const std::string& path);

// Whether a page takes query parameters (read by its script, not by drvhost).
bool PageTakesQuery(const std::string& path);

}  // namespace drvhost
