/*
 * Settles which name a site goes by and derives the broker defaults from it. The name is checked
 * by SiteIdFault, which returns the tail of a sentence, so each caller puts its own source of the
 * name in front. SettleSiteId has to run before ApplySiteDefaults is handed the result, since the
 * prefix and the client id are built from that text.
 */
#include "tools/drvhost/config/site_id.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "tools/common/command_line.h"
#include "tools/drvhost/config/mqtt_settings.h"
#include "tools/drvhost/config/mqtt_text.h"
#include "tools/drvhost/config/site_file.h"

namespace drvhost {
namespace {

std::string HostName() {
    // The last byte stays zero and is kept out of the length passed on, so a name cut to fit still
    // ends in a NUL.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        throw tools::UsageError(std::string("cannot read the host name for the site id: ") +
                                std::strerror(errno) + "; give the site file's key site or " +
                                "--site-id");
    }
    return name;
}

}  // namespace

std::string SiteIdFault(const std::string& id) {
    if (id.empty()) return "is empty";
    if (id.size() > kSiteIdMaxBytes) {
        return "is " + std::to_string(id.size()) + " bytes, more than " +
               std::to_string(kSiteIdMaxBytes);
    }
    std::string fault = MqttTextFault(id);
    if (!fault.empty()) return fault;
    const auto level = id.find_first_of("/+#");
    if (level != std::string::npos) {
        return "may not hold '" + std::string(1, id[level]) +
               "': the site id is one level of the topics";
    }
    return "";
}

void SettleSiteId(SiteConfig& site, const std::optional<std::string>& option) {
    // An option that is given but empty is refused here; it does not fall through to the site file
    // or the host name.
    if (option) {
        const std::string fault = SiteIdFault(*option);
        if (!fault.empty()) {
            throw tools::UsageError("--site-id: \"" + tools::VisibleText(*option) + "\" " + fault);
        }
        site.site = *option;
        return;
    }
    if (!site.site.empty()) return;
    const std::string host = HostName();
    const std::string fault = SiteIdFault(host);
    if (!fault.empty()) {
        throw tools::UsageError("the host name \"" + tools::VisibleText(host) +
                                "\" cannot be the site id: it " + fault +
                                "; give the site file's key site or --site-id");
    }
    site.site = host;
}

void ApplySiteDefaults(MqttSettings& settings, const Json::Value& mqtt, const std::string& site) {
    const bool given = mqtt.isObject();
    // `given` is tested first because jsoncpp's isMember may not be asked of a string, number or
    // array.
    if (!given || !mqtt.isMember("prefix")) settings.prefix = "drvhost/" + site;
    if (!given || !mqtt.isMember("clientId")) settings.clientId = "drvhost-" + site;
    settings.site = site;
}

}  // namespace drvhost
