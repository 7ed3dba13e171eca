#pragma once

#include <cstdint>
#include <string>

#include <json/value.h>

#include "tools/drvhost/config/member_description.h"
#include "tools/drvhost/web/http_exchange.h"

namespace drvhost {

// /api/site: each line's exchanges, failures, stray frames and wire busy
// share; each device's state, last cycle and active alarms; the broker.
Json::Value SiteJson(const SiteState& state);

// /api/site as JsonText gives it; each device's entry from the state's
// cache where it has one.
std::string SiteText(const SiteState& state);

// /api/device/ID: identity, values by feed as the description names them
// (the document's members as they are without one), state texts and active
// alarms with when they were raised. False when the site has no such device.
bool DeviceJson(const SiteState& state, const MemberDescription& members, std::uint32_t dataId,
                Json::Value& json);

// Compact JSON text with UTF-8 as it is, ending in a newline.
std::string JsonText(const Json::Value& json);

}  // namespace drvhost
