/*
 * Turns the site file's YAML map of broker settings into a JSON object with the same keys.
 * SiteMqttMap walks the map once, refuses keys that are not plain names, repeated keys and missing
 * values, then hands each value to ScalarValue, or to UrlList for a list under "url". The first
 * fault ends the walk, so a caller gets a whole object or none.
 */
#include "tools/drvhost/config/site_mqtt.h"

#include <cfloat>
#include <climits>
#include <map>

#include "tools/common/command_line.h"
#include "tools/drvhost/config/site_fields.h"

namespace drvhost {
namespace {

// A quoted scalar stays text, like "1883" for a client id.
Json::Value ScalarValue(const YAML::Node& node) {
    const std::string& text = node.Scalar();
    // yaml-cpp tags a quoted scalar "!" and a plain one "?", so this test has to come before the
    // conversions below.
    if (node.Tag() == "!" || node.Tag() == "tag:yaml.org,2002:str") return text;
    if (text == "true" || text == "True" || text == "TRUE") return true;
    if (text == "false" || text == "False" || text == "FALSE") return false;
    long long whole = 0;
    // Whole numbers are tried before fractions, so 1883 becomes an integer and not a double. One
    // beyond the range of long long goes on to ParseNumber.
    if (tools::ParseInteger(text, LLONG_MIN, LLONG_MAX, whole)) return Json::Int64(whole);
    double number = 0;
    if (tools::ParseNumber(text, -DBL_MAX, DBL_MAX, number)) return number;
    return text;
}

// The brokers tried in order: a list of URLs, each one text.
Json::Value UrlList(const YAML::Node& list, int line, const std::string& file) {
    if (list.size() == 0) ThrowSiteError(file, line, "mqtt key \"url\" needs at least one URL");
    Json::Value urls(Json::arrayValue);
    // Entries skip ScalarValue and stay text even when they look like numbers. Messages count them
    // from 1.
    for (std::size_t k = 0; k < list.size(); ++k) {
        const YAML::Node entry = list[k];
        const std::string named = "mqtt key \"url\" entry " + std::to_string(k + 1);
        if (!entry.IsScalar() || entry.Scalar().empty()) {
            ThrowSiteError(file, FileLine(entry), named + " needs one URL");
        }
        urls.append(entry.Scalar());
    }
    return urls;
}

}  // namespace

Json::Value SiteMqttMap(const YAML::Node& map, int line, const std::string& file) {
    if (!map.IsMap()) {
        ThrowSiteError(file, line, "key \"mqtt\": needs a map of the broker's settings (url, ...)");
    }
    Json::Value mqtt(Json::objectValue);
    std::map<std::string, int> lines;
    for (auto it = map.begin(); it != map.end(); ++it) {
        const int keyLine = FileLine(it->first);
        if (!it->first.IsScalar()) ThrowSiteError(file, keyLine, "a key must be a name");
        const std::string key = it->first.Scalar();
        const std::string named = "mqtt key \"" + key + "\"";
        // emplace leaves an earlier entry in place, so the message can name the line of the first
        // use. Without this check the later value would silently replace the earlier one in the
        // JSON object.
        const auto [earlier, added] = lines.emplace(key, keyLine);
        if (!added) {
            ThrowSiteError(
                file, keyLine,
                named + " is given twice (first at line " + std::to_string(earlier->second) + ")");
        }
        const YAML::Node value = it->second;  // the iterator yields a temporary pair
        // A quoted empty string counts as no value too, just like a key with nothing after it.
        if (value.IsNull() || (value.IsScalar() && value.Scalar().empty())) {
            ThrowSiteError(file, keyLine, named + " has no value");
        }
        if (key == "url" && value.IsSequence()) {
            mqtt[key] = UrlList(value, keyLine, file);
            continue;
        }
        if (!value.IsScalar()) {
            ThrowSiteError(file, keyLine,
                           named + (key == "url" ? " needs one URL or a list of them, not a map"
                                                 : " needs one value, not a list or a map"));
        }
        mqtt[key] = ScalarValue(value);
    }
    return mqtt;
}

}  // namespace drvhost
