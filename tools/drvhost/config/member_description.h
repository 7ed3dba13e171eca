#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace drvhost {

constexpr std::size_t kMemberFileLimit = 1 << 20;  // about 12 KiB for one plug-in

// What one member of a plug-in's signal document means.
struct MemberMeaning {
    std::string name;      // the member's key in the document
    std::string id;        // ASCII: the record's field name
    std::string quantity;  // in words
    std::string unit;      // empty: none (a count, a code, a ratio)
    bool unitAssumed = false;
    std::string feed;                  // "A", "B" or empty
    std::string phase;                 // "a", "b", "c", "ab", "bc", "ca", "total" or empty
    std::string metric;                // Prometheus base name; empty: not exported
    std::string haClass;               // Home Assistant device class; empty: not a sensor
    std::vector<std::string> options;  // a state text's possible texts
    int decimals = -1;                 // places the pages show; -1: not given
    // How far the number may move before the broker's points send it again:
    // an absolute band, or a share in percent of the value last sent; -1:
    // not given (the broker's default share).
    double deadband = -1;
    double deadbandPercent = -1;
    // Initialised here so that lists of the members above may leave them out.
    std::string label{};                // English, for people; empty: not given
    std::vector<std::string> labels{};  // English for each option, in its order; or empty

    bool IsState() const { return !options.empty(); }
    // What people read for the member and for one of its texts: the English
    // label where the description gives one, else the device's own text.
    const std::string& Label() const { return label.empty() ? name : label; }
    const std::string& TextLabel(const std::string& text) const;
};

// One boolean of the document's alarm object ("AlertArray").
struct AlarmMeaning {
    std::string name;     // its key in the alarm object
    std::string id;       // ASCII: the status word's field name and what it says
    std::string label{};  // English, for people; empty: not given

    const std::string& Label() const { return label.empty() ? name : label; }
};

// The member description of a plug-in, in file order. Empty when the run has
// none: readers then show the document's members as they are.
class MemberDescription {
public:
    MemberDescription() = default;
    explicit MemberDescription(std::vector<MemberMeaning> members,
                               std::vector<AlarmMeaning> alarms = {});

    bool Empty() const { return members_.empty(); }
    const std::vector<MemberMeaning>& Members() const { return members_; }
    const std::vector<AlarmMeaning>& Alarms() const { return alarms_; }
    // By document key; null when not described.
    const MemberMeaning* Find(const std::string& name) const;
    const AlarmMeaning* FindAlarm(const std::string& name) const;

private:
    std::vector<MemberMeaning> members_;
    std::vector<AlarmMeaning> alarms_;
    std::map<std::string, std::size_t> byName_;
    std::map<std::string, std::size_t> alarmByName_;
};

// Reads the description file at `path` through the bounded reader. Throws
// tools::UsageError naming the file, the line and the key at fault:
// "member description /x.yaml, line 12: key "id": ...".
MemberDescription LoadMemberDescription(const std::string& path);
// The same for text already read; `file` names it in messages.
MemberDescription ReadMemberDescription(const std::string& text, const std::string& file);

// Where a plug-in's description lies: the plug-in's path without ".so" and
// with ".members.yaml".
std::string MemberDescriptionBeside(const std::string& plugin);

}  // namespace drvhost
