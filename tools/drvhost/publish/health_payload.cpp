/*
 * Turns a health snapshot into the JSON payloads for one device, one line and the whole run.
 * JsonObject appends keys as its methods are called, so the order of the chained calls is the
 * order in the payload. Its typed methods format or quote their value and hand it to Raw, which
 * inserts it unchanged. Devices and lines are looked up by index with at(), which throws when the
 * index is past the end. No state is kept between calls.
 */
#include "tools/drvhost/publish/health_payload.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>

namespace drvhost {
namespace {

// A JSON string: quotes, backslashes and control characters escaped, UTF-8
// kept as it is.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x",
                                  static_cast<unsigned>(static_cast<unsigned char>(c)));
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

// To the thousandth, without trailing zeros: 0.412, 1, 0.5.
std::string Thousandths(double value) {
    // JSON has no way to write NaN or infinity, so both become 0.
    if (!std::isfinite(value)) value = 0;
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    // For 10 the text goes from 10.000 to "10." and then to 10: the loop stops at the point, so
    // the zero before it stays.
    std::string out = text;
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
    // A small negative such as -0.0002 prints as -0.000 and is trimmed to -0, which is written as
    // plain 0.
    return out == "-0" ? "0" : out;
}

const char* Bool(bool value) {
    return value ? "true" : "false";
}

// Appends `"key":value` and the comma before every key but the first.
class JsonObject {
public:
    JsonObject& Raw(const char* key, const std::string& value) {
        // text_ starts as a lone brace, so a size above 1 means that a key is already there and a
        // comma is due. The key is not escaped and the value is not checked: pass a plain key and
        // finished JSON.
        text_ += (text_.size() > 1 ? ",\"" : "\"") + std::string(key) + "\":" + value;
        return *this;
    }
    JsonObject& Text(const char* key, const std::string& value) { return Raw(key, Quoted(value)); }
    JsonObject& Number(const char* key, unsigned long long value) {
        return Raw(key, std::to_string(value));
    }
    JsonObject& Signed(const char* key, long long value) { return Raw(key, std::to_string(value)); }
    JsonObject& Share(const char* key, double value) { return Raw(key, Thousandths(value)); }
    // null before the line has been polled for a minute.
    JsonObject& Share(const char* key, const std::optional<double>& value) {
        return Raw(key, value ? Thousandths(*value) : "null");
    }
    JsonObject& Flag(const char* key, bool value) { return Raw(key, Bool(value)); }
    std::string Close() const { return text_ + "}"; }

private:
    std::string text_ = "{";
};

}  // namespace

std::string UtcTimeText(std::int64_t wallSeconds) {
    const auto seconds = static_cast<std::time_t>(wallSeconds);
    std::tm utc{};
    // gmtime_r fills the caller's own struct, where gmtime would use one shared by all threads.
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string DeviceHealthPayload(const HealthSnapshot& snapshot, std::size_t device) {
    const DeviceHealth& health = snapshot.devices.at(device);
    // The device names its line by index, so the snapshot must hold that line at the same
    // position.
    const LineHealth& line = snapshot.lines.at(health.line);
    // lastCycle goes through Raw because it is either a bare null, before the first completed
    // cycle, or a time that has to be quoted here.
    JsonObject payload;
    payload.Text("site", snapshot.site)
        .Number("dataId", health.dataId)
        .Text("name", health.Label())
        .Signed("slave", health.slave)
        .Text("line", line.name)
        .Flag("online", health.online)
        .Raw("lastCycle",
             health.cyclesCompleted == 0 ? "null" : Quoted(UtcTimeText(health.lastCycleWall)))
        .Share("lastCycleSeconds", health.lastCycleSeconds)
        .Number("cyclesCompleted", health.cyclesCompleted)
        .Number("cyclesFailed", health.cyclesFailed)
        .Number("consecutiveFailures", health.consecutiveFailures)
        .Text("lastError", health.lastError)
        .Share("lineBusyShare", line.busyShare);
    // What the device goes without (no signal map: no alarms), as the pages say it.
    if (!health.warning.empty()) payload.Text("warning", health.warning);
    return payload.Close();
}

std::string LineHealthPayload(const HealthSnapshot& snapshot, std::size_t line) {
    const LineHealth& health = snapshot.lines.at(line);
    std::string devices = "[";
    for (const DeviceHealth& device : snapshot.devices) {
        if (device.line != line) continue;
        // Longer than the opening bracket means an id came before: data ids 3 and 8 give [3,8],
        // and a line without devices gives [].
        if (devices.size() > 1) devices += ",";
        devices += std::to_string(device.dataId);
    }
    devices += "]";
    // The temporary object lives until the whole chain has run, and Close returns a string of its
    // own, so nothing returned refers to it.
    return JsonObject()
        .Text("site", snapshot.site)
        .Text("name", health.name)
        .Text("port", health.port)
        .Flag("portOpen", !health.portWaiting)
        .Text("portFault", health.portFault)
        .Flag("neverQuiet", health.neverQuiet)
        .Number("exchanges", health.exchanges)
        .Number("failedExchanges", health.failedExchanges)
        .Number("retries", health.retries)
        .Number("strayFrames", health.dropped)
        .Share("busyShare", health.busyShare)
        .Raw("devices", devices)
        .Close();
}

std::string RunHealthPayload(const HealthSnapshot& snapshot) {
    // Counts what the snapshot holds, so the totals are the run's only when every device is in it.
    const auto online = std::count_if(snapshot.devices.begin(), snapshot.devices.end(),
                                      [](const DeviceHealth& device) { return device.online; });
    JsonObject payload;
    payload.Text("site", snapshot.site)
        .Number("devices", snapshot.devices.size())
        .Number("devicesOnline", static_cast<unsigned long long>(online))
        .Signed("outboxBacklog", snapshot.run.outboxBacklog)
        .Signed("messagesDropped", snapshot.run.messagesDropped);
    // A full disk is seen upstream too, not only on the site's own pages.
    if (snapshot.history.kept) {
        payload.Number("historyWaiting", snapshot.history.waiting)
            .Number("historyDropped", snapshot.history.dropped);
    }
    return payload.Close();
}

}  // namespace drvhost
