#include "tools/drvhost/config/member_description.h"

#include <algorithm>
#include <set>
#include <utility>

#include <yaml-cpp/yaml.h>

#include "tools/common/command_line.h"
#include "tools/drvhost/config/bounded_file.h"

namespace drvhost {
namespace {

const char* const kKeys[] = {"name",     "id",    "quantity", "unit",     "unitAssumed",
                             "decimals", "feed",  "phase",    "metric",   "ha_class",
                             "options",  "label", "labels",   "deadband", "deadbandPercent"};
constexpr long long kMostDecimals = 6;
constexpr double kLargestBand = 1e15;
// A label is a heading or a Prometheus label value: one short line.
constexpr std::size_t kLongestLabel = 80;
const std::set<std::string> kFeeds = {"A", "B"};
const std::set<std::string> kPhases = {"a", "b", "c", "ab", "bc", "ca", "total"};
const std::set<std::string> kHaClasses = {"voltage",        "current",      "power",
                                          "reactive_power", "power_factor", "frequency",
                                          "temperature",    "humidity",     "enum"};

class Reader {
public:
    explicit Reader(std::string file) : file_(std::move(file)) {}

    [[noreturn]] void Fail(const YAML::Node& node, const std::string& text) const {
        const int line = node.Mark().line >= 0 ? node.Mark().line + 1 : 1;
        throw tools::UsageError("member description " + file_ + ", line " + std::to_string(line) +
                                ": " + text);
    }

    // Gives an empty string for an optional key that is absent, which callers take as not given. A
    // key with nothing after it is a YAML null, not a scalar, and is refused even when optional;
    // `unit: ""` passes as empty.
    std::string Text(const YAML::Node& member, const char* key, bool required) const {
        const YAML::Node value = member[key];
        if (!value) {
            if (required) Fail(member, std::string("key \"") + key + "\" is missing");
            return {};
        }
        if (!value.IsScalar()) Fail(value, std::string("key \"") + key + "\": needs a text");
        return value.Scalar();
    }

    MemberMeaning Member(const YAML::Node& node) const {
        if (!node.IsMap()) Fail(node, "each member must be a map");
        for (const auto& entry : node) {
            const std::string key = entry.first.Scalar();
            bool known = false;
            for (const char* k : kKeys) known = known || key == k;
            if (!known) Fail(entry.first, "unknown key \"" + key + "\"");
        }
        MemberMeaning member;
        member.name = Text(node, "name", true);
        member.id = Text(node, "id", true);
        member.quantity = Text(node, "quantity", true);
        member.unit = Text(node, "unit", false);
        member.feed = Text(node, "feed", false);
        member.phase = Text(node, "phase", false);
        member.metric = Text(node, "metric", false);
        member.haClass = Text(node, "ha_class", false);
        const std::string assumed = Text(node, "unitAssumed", false);
        if (!assumed.empty() && assumed != "true" && assumed != "false") {
            Fail(node["unitAssumed"], "key \"unitAssumed\": needs true or false");
        }
        member.unitAssumed = assumed == "true";
        const std::string decimals = Text(node, "decimals", false);
        if (node["decimals"]) {
            long long places = 0;
            Check(node, "decimals",
                  !decimals.empty() && tools::ParseInteger(decimals, 0, kMostDecimals, places),
                  "needs a whole number from 0 to 6");
            member.decimals = static_cast<int>(places);
        }
        Check(node, "id", AsciiId(member.id), "needs lower-case letters, digits and _");
        Check(node, "feed", member.feed.empty() || kFeeds.count(member.feed) != 0, "needs A or B");
        Check(node, "phase", member.phase.empty() || kPhases.count(member.phase) != 0,
              "needs a, b, c, ab, bc, ca or total");
        Check(node, "metric", member.metric.empty() || MetricName(member.metric),
              "needs a Prometheus metric name: letters, digits, _ and :");
        Check(node, "ha_class", member.haClass.empty() || kHaClasses.count(member.haClass) != 0,
              "is not a device class drvhost knows");
        if (node["options"]) {
            const YAML::Node options = node["options"];
            if (!options.IsSequence() || options.size() == 0) {
                Fail(options, "key \"options\": needs a list of texts");
            }
            for (const auto& option : options) {
                if (!option.IsScalar() || option.Scalar().empty()) {
                    Fail(option, "key \"options\": needs a list of texts");
                }
                member.options.push_back(option.Scalar());
            }
        }
        Check(node, "ha_class", (member.haClass == "enum") == member.IsState(),
              "enum goes with options, and options with enum");
        Band(node, member);
        member.label = Label(node, "label");
        if (node["labels"]) member.labels = TextLabels(node, member.options);
        return member;
    }

    // One line of text for people, when the key is there.
    std::string Label(const YAML::Node& node, const char* key) const {
        if (!node[key]) return {};
        std::string label = Text(node, key, false);
        Check(node, key, GoodLabel(label), LabelRule());
        return label;
    }

    AlarmMeaning Alarm(const YAML::Node& node) const {
        if (!node.IsMap()) Fail(node, "each alarm must be a map");
        for (const auto& entry : node) {
            const std::string key = entry.first.Scalar();
            if (key != "name" && key != "id" && key != "label") {
                Fail(entry.first, "unknown key \"" + key + "\"");
            }
        }
        AlarmMeaning alarm{Text(node, "name", true), Text(node, "id", true), {}};
        Check(node, "id", AsciiId(alarm.id), "needs lower-case letters, digits and _");
        alarm.label = Label(node, "label");
        return alarm;
    }

private:
    // A map from each of the member's options to its label, every option
    // once, no label twice (the label is the state's name in /metrics).
    std::vector<std::string> TextLabels(const YAML::Node& node,
                                        const std::vector<std::string>& options) const {
        const YAML::Node map = node["labels"];
        if (options.empty()) Fail(map, "key \"labels\": goes with options");
        if (!map.IsMap()) Fail(map, "key \"labels\": needs a map from each option to its label");
        std::map<std::string, std::string> byOption;
        std::set<std::string> seen;
        for (const auto& entry : map) {
            const std::string option = entry.first.Scalar();
            if (std::find(options.begin(), options.end(), option) == options.end()) {
                Fail(entry.first, "key \"labels\": \"" + option + "\" is not one of the options");
            }
            if (!entry.second.IsScalar() || !GoodLabel(entry.second.Scalar())) {
                Fail(entry.second, "key \"labels\": \"" + option + "\" " + LabelRule());
            }
            if (!seen.insert(entry.second.Scalar()).second) {
                Fail(entry.second,
                     "key \"labels\": \"" + entry.second.Scalar() + "\" labels two options");
            }
            byOption[option] = entry.second.Scalar();
        }
        std::vector<std::string> labels;
        for (const std::string& option : options) {
            const auto found = byOption.find(option);
            if (found == byOption.end()) {
                Fail(map, "key \"labels\": option \"" + option + "\" has no label");
            }
            labels.push_back(found->second);
        }
        return labels;
    }

    static bool GoodLabel(const std::string& label) {
        return !label.empty() && label.size() <= kLongestLabel &&
               std::none_of(label.begin(), label.end(), [](char c) {
                   const auto byte = static_cast<unsigned char>(c);
                   return byte < 0x20 || byte == 0x7f;
               });
    }

    static std::string LabelRule() {
        return "needs a text of one line, 1 to " + std::to_string(kLongestLabel) + " bytes";
    }

    // A number's own deadband: one of the two keys, on a member that is not
    // a state text.
    void Band(const YAML::Node& node, MemberMeaning& member) const {
        for (const char* key : {"deadband", "deadbandPercent"}) {
            if (!node[key]) continue;
            const bool percent = std::string(key) == "deadbandPercent";
            const std::string text = Text(node, key, false);
            double band = 0;
            Check(node, key,
                  !text.empty() && tools::ParseNumber(text, 0, percent ? 100 : kLargestBand, band),
                  percent ? "needs a number from 0 to 100" : "needs a number of 0 or more");
            Check(node, key, !member.IsState(), "goes with a number, not with options");
            (percent ? member.deadbandPercent : member.deadband) = band;
        }
        Check(node, "deadbandPercent", member.deadband < 0 || member.deadbandPercent < 0,
              "goes without deadband: give one band or the other");
    }

    void Check(const YAML::Node& member, const char* key, bool good,
               const std::string& text) const {
        if (!good) Fail(member[key], std::string("key \"") + key + "\": " + text);
    }

    // Explicit ranges keep the test free of the locale and of letters outside ASCII: "feed_a1"
    // passes, "Feed" does not, nor does an empty id.
    static bool AsciiId(const std::string& id) {
        return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        });
    }

    static bool MetricName(const std::string& name) {
        for (std::size_t k = 0; k < name.size(); ++k) {
            const char c = name[k];
            const bool letter =
                (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
            // A digit counts only after the first character: "v1" passes and "1v" does not.
            if (!letter && !(k > 0 && c >= '0' && c <= '9')) return false;
        }
        return true;
    }

    std::string file_;
};

}  // namespace

const std::string& MemberMeaning::TextLabel(const std::string& text) const {
    if (labels.size() == options.size()) {
        for (std::size_t k = 0; k < options.size(); ++k) {
            if (options[k] == text) return labels[k];
        }
    }
    return text;
}

MemberDescription::MemberDescription(std::vector<MemberMeaning> members,
                                     std::vector<AlarmMeaning> alarms)
    : members_(std::move(members)), alarms_(std::move(alarms)) {
    for (std::size_t k = 0; k < members_.size(); ++k) byName_[members_[k].name] = k;
    for (std::size_t k = 0; k < alarms_.size(); ++k) alarmByName_[alarms_[k].name] = k;
}

// The pointer leads into members_, so it is good only while this description lives; nullptr means
// the name is not described.
const MemberMeaning* MemberDescription::Find(const std::string& name) const {
    const auto found = byName_.find(name);
    return found == byName_.end() ? nullptr : &members_[found->second];
}

const AlarmMeaning* MemberDescription::FindAlarm(const std::string& name) const {
    const auto found = alarmByName_.find(name);
    return found == alarmByName_.end() ? nullptr : &alarms_[found->second];
}

MemberDescription ReadMemberDescription(const std::string& text, const std::string& file) {
    const Reader reader(file);
    YAML::Node root;
    try {
        root = YAML::Load(text);
    } catch (const YAML::Exception& error) {
        throw tools::UsageError("member description " + file + ", line " +
                                std::to_string(error.mark.line + 1) + ": " + error.msg);
    }
    if (!root.IsMap() || !root["members"]) {
        reader.Fail(root, "the top level must be a map with the key members");
    }
    for (const auto& entry : root) {
        if (entry.first.Scalar() != "members" && entry.first.Scalar() != "alarms") {
            reader.Fail(entry.first, "unknown key \"" + entry.first.Scalar() + "\"");
        }
    }
    const YAML::Node list = root["members"];
    if (!list.IsSequence() || list.size() == 0) {
        reader.Fail(list, "key \"members\": needs a list of at least one member");
    }
    std::vector<MemberMeaning> members;
    std::set<std::string> names;
    std::set<std::string> ids;
    std::set<std::string> labels;
    for (const YAML::Node& node : list) {
        MemberMeaning member = reader.Member(node);
        if (!names.insert(member.name).second) {
            reader.Fail(node["name"], "key \"name\": \"" + member.name + "\" is described twice");
        }
        if (!member.label.empty() && !labels.insert(member.label).second) {
            reader.Fail(node["label"], "key \"label\": \"" + member.label + "\" is used twice");
        }
        if (!ids.insert(member.id).second) {
            reader.Fail(node["id"], "key \"id\": \"" + member.id + "\" is used twice");
        }
        members.push_back(std::move(member));
    }
    std::vector<AlarmMeaning> alarms;
    if (root["alarms"]) {
        const YAML::Node alarmList = root["alarms"];
        if (!alarmList.IsSequence()) reader.Fail(alarmList, "key \"alarms\": needs a list");
        std::set<std::string> alarmNames;
        std::set<std::string> alarmLabels;
        for (const YAML::Node& node : alarmList) {
            AlarmMeaning alarm = reader.Alarm(node);
            if (!alarmNames.insert(alarm.name).second) {
                reader.Fail(node["name"],
                            "key \"name\": alarm \"" + alarm.name + "\" is described twice");
            }
            if (!alarm.label.empty() && !alarmLabels.insert(alarm.label).second) {
                reader.Fail(node["label"],
                            "key \"label\": alarm \"" + alarm.label + "\" is used twice");
            }
            if (!ids.insert(alarm.id).second) {
                reader.Fail(node["id"], "key \"id\": \"" + alarm.id + "\" is used twice");
            }
            alarms.push_back(std::move(alarm));
        }
    }
    return MemberDescription(std::move(members), std::move(alarms));
}

MemberDescription LoadMemberDescription(const std::string& path) {
    const FileBytes file = ReadBoundedFile(path, "member description", kMemberFileLimit);
    return ReadMemberDescription(file.bytes, path);
}

std::string MemberDescriptionBeside(const std::string& plugin) {
    const std::string so = ".so";
    // The suffix is dropped only when something stands before it: "/p/x.so" gives
    // "/p/x.members.yaml", "/p/x" gives the same, and a bare ".so" becomes ".so.members.yaml".
    const bool endsSo =
        plugin.size() > so.size() && plugin.compare(plugin.size() - so.size(), so.size(), so) == 0;
    return (endsSo ? plugin.substr(0, plugin.size() - so.size()) : plugin) + ".members.yaml";
}

}  // namespace drvhost
