#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace drvhost {

// One alarm as the device last reported it through CheckThresholdBool.
struct AlarmReport {
    int level = 0;
    std::string a, b, c, d;  // the four texts, in argument order
    bool active = false;

    // For people: the fixed alarms repeat id and name, the threshold alarms
    // name the signal, its alarm id and a description.
    std::string Text() const;
};

// The host's view of the device's alarms: which are raised now.
class AlarmBoard {
public:
    enum class Change { None, Raised, Cleared };

    Change Report(const AlarmReport& report);
    std::vector<AlarmReport> Active() const;

private:
    std::map<std::pair<std::string, std::string>, AlarmReport> alarms_;
};

}  // namespace drvhost
