/*
 * Builds label text for samples, each value passing through LabelValue's escaping before Label
 * puts it in quotes, and DeviceLabels joins three such labels with commas.
 */
#include "tools/drvhost/web/metrics_labels.h"

namespace drvhost {

std::string LabelValue(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Goes character by character, so an added backslash is not escaped again: a"b becomes
        // a\"b.
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string Label(const std::string& name, const std::string& value) {
    return name + "=\"" + LabelValue(value) + "\"";
}

std::string DeviceLabels(const std::string& site, const DeviceHealth& device) {
    return Label("site", site) + "," + Label("data_id", std::to_string(device.dataId)) + "," +
           Label("device", device.Label());
}

}  // namespace drvhost
