/*
 * Formats a completed cycle as a block of console text from the device's signal document. Each
 * value is looked up by a name put together from feed, phase and quantity, and one common helper
 * turns whatever is missing or not a number into "-". A partial document therefore still gives the
 * full layout. Nothing is kept between calls.
 */
#include "tools/drvhost/report/console_view.h"

#include <cstdio>

namespace drvhost {
namespace {

std::string Number(const Json::Value& document, const std::string& name, int decimals) {
    // Looking up through find neither inserts the name nor throws when it is absent. The isObject
    // test comes first because find does not accept arrays or plain values.
    const Json::Value* value =
        document.isObject() ? document.find(name.data(), name.data() + name.size()) : nullptr;
    if (value == nullptr || !value->isNumeric()) return "-";
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value->asDouble());
    return text;
}

// "a b c (total)" of a per-phase quantity of one feed.
std::string Phases(const Json::Value& document, const std::string& feed, const std::string& suffix,
                   int decimals, bool withTotal) {
    std::string text;
    for (const char* phase : {"A相", "B相", "C相"}) {
        if (!text.empty()) text += ' ';
        // The feed "A路进线-" with phase "A相" and suffix "电压" gives the key "A路进线-A相电压". The names
        // must match the document's keys byte for byte.
        std::string name = feed;
        name += phase;
        name += suffix;
        text += Number(document, name, decimals);
    }
    // The total is a value of its own in the document, under "合相", and is not summed from the
    // three phases.
    if (withTotal) text += " (" + Number(document, feed + "合相" + suffix, decimals) + ")";
    return text;
}

std::string FeedLines(const Json::Value& document, const char* label, const std::string& feed) {
    std::string line = std::string("  ") + label + "  " + Number(document, feed + "电压线频率", 2) +
                       " Hz  U " + Phases(document, feed, "电压", 1, false) + " V  UL ";
    std::string lineVoltages;
    // Line voltages join two phases and put the pair before the quantity, as in "A路进线-AB线电压", so
    // Phases cannot build these names.
    for (const char* pair : {"AB", "BC", "CA"}) {
        if (!lineVoltages.empty()) lineVoltages += ' ';
        lineVoltages += Number(document, feed + pair + "线电压", 1);
    }
    line += lineVoltages + " V  I " + Phases(document, feed, "电流", 2, false) + " A\n";
    line += "     P " + Phases(document, feed, "有功功率", 0, true) + " W  Q " +
            Phases(document, feed, "无功功率", 0, true) + " var  PF " +
            Phases(document, feed, "功率因数", 3, true) + "\n";
    return line;
}

std::string States(const Json::Value& document) {
    static const std::string kSuffix = "状态";
    std::string text;
    if (!document.isObject()) return text;
    for (const std::string& name : document.getMemberNames()) {
        // Picks members whose name ends in the suffix. The length test comes first because the
        // subtraction after it would wrap around for a shorter name; it also leaves out a name
        // that is only the suffix.
        if (name.size() <= kSuffix.size() ||
            name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
            continue;
        }
        if (!text.empty()) text += ", ";
        text += name + " " + document[name].asString();
    }
    return text;
}

// The device's time text, "2024-3-5 7:8:9", zero-padded for the console:
// "2024-03-05 07:08:09". Any other text is shown as it is.
std::string PaddedTime(const std::string& text) {
    // The separator expected after each of the first five numbers; the sixth has to end the text.
    static const char kAfter[] = {'-', '-', ' ', ':', ':'};
    int parts[6] = {};
    std::size_t at = 0;
    for (int part = 0; part < 6; ++part) {
        std::size_t digits = 0;
        // At most four digits are taken per number, which keeps the int from overflowing. In
        // "12345-1-1 0:0:0" the fifth digit then meets the separator check and the text is
        // returned unchanged.
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 4; ++at) {
            parts[part] = parts[part] * 10 + (text[at] - '0');
            ++digits;
        }
        if (digits == 0) return text;
        // The index moves past the separator inside the comparison, so the next round starts at a
        // digit.
        if (part < 5 && (at >= text.size() || text[at++] != kAfter[part])) return text;
    }
    if (at != text.size()) return text;
    // Six numbers of up to four digits and five separators need 29 characters, so the buffer
    // cannot cut the text.
    char padded[64];
    std::snprintf(padded, sizeof padded, "%04d-%02d-%02d %02d:%02d:%02d", parts[0], parts[1],
                  parts[2], parts[3], parts[4], parts[5]);
    return padded;
}

}  // namespace

std::string CycleView(unsigned long cycle, int requests, double lineSeconds, double seconds,
                      const Json::Value& document, const std::vector<AlarmReport>& active) {
    char head[160];
    std::snprintf(head, sizeof head, "cycle %lu: %d requests in %.3f ms, done in %.3f ms", cycle,
                  requests, lineSeconds * 1000.0, seconds * 1000.0);
    std::string view = head;
    // isMember may only be asked of an object or null, hence the isObject test. Without a time the
    // heading just ends earlier.
    if (document.isObject() && document.isMember("更新时间")) {
        view += ", time " + PaddedTime(document["更新时间"].asString());
    }
    view += "\n";
    view += FeedLines(document, "A", "A路进线-");
    view += FeedLines(document, "B", "B路进线-");
    view +=
        "  " + Number(document, "环境温度", 1) + " °C  " + Number(document, "环境湿度", 1) + " %\n";
    view += "  states: " + States(document) + "\n";
    view += "  alarms:";
    if (active.empty()) view += " none";
    // Each alarm starts its own indented line, so the newline comes before the text and one last
    // newline closes the block.
    for (const AlarmReport& alarm : active) view += "\n    " + alarm.Text();
    view += "\n";
    return view;
}

}  // namespace drvhost
