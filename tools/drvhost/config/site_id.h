#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <json/value.h>

namespace drvhost {

struct MqttSettings;
struct SiteConfig;

// The most bytes a site id holds.
constexpr std::size_t kSiteIdMaxBytes = 64;

// Why `id` cannot be a site id, or empty when it can. A site id is one level
// of a topic (the default prefix is drvhost/SITE): at least one and at most
// kSiteIdMaxBytes bytes of UTF-8, without '/', '+', '#', a NUL or a control
// character.
std::string SiteIdFault(const std::string& id);

// Gives `site` its id: `option` (--site-id) when given, else the site file's
// key "site", else the host name. Throws tools::UsageError naming --site-id,
// or the host name and how to give another id.
void SettleSiteId(SiteConfig& site, const std::optional<std::string>& option);

// The broker's defaults that the site id makes, so that two sites left at
// their defaults share neither a topic nor a connection: the prefix
// drvhost/SITE and the client id drvhost-SITE, where `mqtt` (the settings'
// member "mqtt") gives none of its own; and the site in the discovery ids.
void ApplySiteDefaults(MqttSettings& settings, const Json::Value& mqtt, const std::string& site);

}  // namespace drvhost
