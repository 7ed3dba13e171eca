#pragma once

#include <map>
#include <string>
#include <vector>

namespace discovery_test {

// The newest payload the test saw on each topic.
using Published = std::map<std::string, std::string>;

// The faults of a site's device-based discovery configs, one line each:
// every config a JSON object with "dev" (ids, name), "o" (name) and "cmps";
// each component's "p" sensor or binary_sensor, "uniq_id" of
// [a-zA-Z0-9_-] and unique across the site, "stat_t" (or "~" and a relative
// topic), "val_tpl" naming a member the payload on that topic holds; a
// sensor's device class and unit one of the known pairs, enum sensors with
// options (the value among them) and no unit, a state class only on numeric
// sensors; "avty" a list of {t, pl_avail, pl_not_avail} with "avty_mode"
// all; and every topic named published. Empty: no fault.
std::vector<std::string> CheckDiscoveryConfigs(const std::vector<std::string>& configs,
                                               const Published& published);

// The text a value template gives for `payload` (JSON text), read as the
// checker reads it: the member it names, mapped where the template maps
// texts; "" when it gives none.
std::string TemplateText(const std::string& tpl, const std::string& payload);

}  // namespace discovery_test
