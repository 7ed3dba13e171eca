// Checks the points a broker delivered against the truth, for the scale
// bench: the messages drvhost_topic_recorder wrote, with the document topic
// on beside the points. For each device the n-th document is the truth of the
// n-th completed cycle; a series is rebuilt from the points messages, and at
// every cycle each described member must be within its deadband of the truth
// (a state text equal to it), each alarm equal to it, and every member sent
// again within its heartbeat.
//
// usage: drvhost_points_check MESSAGES MEMBERS
// MEMBERS is the member description the run used; the deadband and heartbeat
// of the members it gives none are the broker settings' defaults. Prints one summary line
//   checked: C cycles of D devices; V violations (band B, text T, alarm A,
//   heartbeat H, unsent U); alarm changes X, delivered Y; points bytes P
// and up to ten violations before it; exits 1 when any, 2 on bad input.
#include <json/reader.h>
#include <json/value.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/common/command_line.h"
#include "tools/drvhost/config/bounded_file.h"
#include "tools/drvhost/config/member_description.h"
#include "tools/drvhost/config/mqtt_settings.h"
#include "tools/drvhost/points/device_points.h"

namespace {

using drvhost::DevicePoints;
using drvhost::MemberDescription;
using drvhost::MemberMeaning;

// A cycle's time is taken as its document's arrival, which comes after the
// commit (up to a commit interval late) and may be a cycle period late; the
// heartbeat is judged with this much slack.
constexpr std::int64_t kHeartbeatSlackSeconds = 3;
// The payloads write seven significant digits.
constexpr double kWrittenPrecision = 1e-6;
constexpr int kShownViolations = 10;
// A recording of hours at a few devices.
constexpr std::size_t kMessagesFileLimit = std::size_t{1} << 31;

struct Rebuilt {
    bool numeric = false;
    double number = 0;
    std::string text;
    std::int64_t at = 0;  // seconds of the message that last sent it
};

struct Device {
    std::vector<std::shared_ptr<const Json::Value>> documents;  // in arrival order
    std::vector<std::int64_t> arrived;                          // each document's, seconds
    std::map<std::uint64_t, Json::Value> points;                // by seq
};

struct Tally {
    long cycles = 0;
    long band = 0, text = 0, alarm = 0, heartbeat = 0, unsent = 0;
    long alarmChanges = 0, alarmsDelivered = 0;
    long long pointsBytes = 0;
    int shown = 0;

    long Violations() const { return band + text + alarm + heartbeat + unsent; }
    void Say(std::uint32_t dataId, std::uint64_t seq, const std::string& what) {
        if (shown++ < kShownViolations) {
            std::printf("violation: device %u, cycle %llu: %s\n", dataId,
                        static_cast<unsigned long long>(seq), what.c_str());
        }
    }
};

bool Parse(const std::string& text, Json::Value* value) {
    static const Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), value, &errors);
}

// Reads the recorder's lines: "MS TOPIC LENGTH<tab>PAYLOAD".
std::map<std::uint32_t, Device> ReadMessages(const std::string& path, Tally* tally) {
    const std::string text =
        drvhost::ReadBoundedFile(path, "messages file", kMessagesFileLimit).bytes;
    std::map<std::uint32_t, Device> devices;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const std::size_t tab = line.find('\t');
        const std::size_t space = line.find(' ');
        const std::size_t lengthAt = line.rfind(' ', tab);
        if (tab == std::string::npos || space == std::string::npos || lengthAt <= space) continue;
        const std::string topic = line.substr(space + 1, lengthAt - space - 1);
        const std::size_t last = topic.rfind('/');
        const std::size_t before = topic.rfind('/', last - 1);
        if (last == std::string::npos || before == std::string::npos) continue;
        const std::string id = topic.substr(before + 1, last - before - 1);
        const std::string kind = topic.substr(last + 1);
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto dataId = static_cast<std::uint32_t>(std::stoul(id));
        const std::string payload = line.substr(tab + 1);
        Json::Value value;
        if (kind == "document" && Parse(payload, &value)) {
            devices[dataId].documents.push_back(std::make_shared<const Json::Value>(value));
            devices[dataId].arrived.push_back(std::stoll(line.substr(0, space)) / 1000);
        } else if (kind == "points" && Parse(payload, &value) && value.isMember("seq")) {
            tally->pointsBytes += static_cast<long long>(payload.size());
            devices[dataId].points[value["seq"].asUInt64()] = value;
        }
    }
    return devices;
}

double Band(const MemberMeaning* meaning, double defaultPercent, double last) {
    if (meaning != nullptr && meaning->deadband >= 0) return meaning->deadband;
    const double percent = meaning != nullptr && meaning->deadbandPercent >= 0
                               ? meaning->deadbandPercent
                               : defaultPercent;
    return std::fabs(last) * percent / 100;
}

void CheckDevice(std::uint32_t dataId, const Device& device, const MemberDescription& members,
                 double defaultPercent, std::int64_t heartbeat, Tally* tally) {
    if (device.points.empty()) return;
    // The n-th document is the cycle of seq first + n.
    const std::uint64_t first = device.points.begin()->first;
    std::map<std::string, Rebuilt> series;
    std::map<std::string, bool> alarms;
    std::map<std::string, bool> truthAlarms;
    std::map<std::string, std::int64_t> alarmAt;
    std::int64_t now = 0;
    for (std::size_t n = 0; n < device.documents.size(); ++n) {
        const std::uint64_t seq = first + n;
        const auto sent = device.points.find(seq);
        const bool hasMessage = sent != device.points.end();
        if (hasMessage) {
            const Json::Value& message = sent->second;
            now = message["time"].asInt64() / 1000;
            const Json::Value& values = message["members"];
            for (const std::string& id : values.getMemberNames()) {
                Rebuilt& rebuilt = series[id];
                rebuilt.numeric = values[id].isNumeric();
                rebuilt.number = rebuilt.numeric ? values[id].asDouble() : 0;
                rebuilt.text = values[id].isString() ? values[id].asString() : std::string();
                if (rebuilt.at > 0 && now - rebuilt.at > heartbeat + kHeartbeatSlackSeconds) {
                    ++tally->heartbeat;
                    tally->Say(dataId, seq,
                               id + " sent again " + std::to_string(now - rebuilt.at) +
                                   " s after it was last sent");
                }
                rebuilt.at = now;
            }
            const Json::Value& flags = message["alarms"];
            for (const std::string& id : flags.getMemberNames()) {
                if (alarmAt.count(id) > 0 &&
                    now - alarmAt[id] > heartbeat + kHeartbeatSlackSeconds) {
                    ++tally->heartbeat;
                    tally->Say(dataId, seq, "alarm " + id + " sent again late");
                }
                alarms[id] = flags[id].asBool();
                alarmAt[id] = now;
            }
        }
        const DevicePoints truth =
            drvhost::BuildPoints(device.documents[n], members, dataId, seq, now);
        ++tally->cycles;
        for (const drvhost::Point& point : truth.points) {
            const MemberMeaning* meaning = members.Find(point.name);
            if (meaning == nullptr && !members.Empty()) continue;
            const auto found = series.find(point.id);
            if (found == series.end()) {
                ++tally->unsent;
                tally->Say(dataId, seq, point.id + " never sent");
                continue;
            }
            const Rebuilt& rebuilt = found->second;
            const std::int64_t age = device.arrived[n] - rebuilt.at;
            if (age > heartbeat + kHeartbeatSlackSeconds) {
                ++tally->heartbeat;
                tally->Say(dataId, seq,
                           point.id + " last sent " + std::to_string(age) + " s before");
            }
            if (point.numeric) {
                const double band = Band(meaning, defaultPercent, rebuilt.number);
                const double off = std::fabs(point.number - rebuilt.number);
                if (!rebuilt.numeric ||
                    off > band * (1 + 1e-9) + std::fabs(point.number) * kWrittenPrecision) {
                    ++tally->band;
                    tally->Say(dataId, seq,
                               point.id + " is " + std::to_string(point.number) + ", rebuilt " +
                                   std::to_string(rebuilt.number) + ", band " +
                                   std::to_string(band));
                }
            } else if (rebuilt.text != point.text) {
                ++tally->text;
                tally->Say(dataId, seq,
                           point.id + " is " + point.text + ", rebuilt " + rebuilt.text);
            }
        }
        for (const drvhost::AlarmPoint& alarm : truth.alarms) {
            if (!members.Empty() && members.FindAlarm(alarm.name) == nullptr) continue;
            const auto before = truthAlarms.find(alarm.id);
            if (before != truthAlarms.end() && before->second != alarm.active) {
                ++tally->alarmChanges;
                if (hasMessage && sent->second["alarms"].isMember(alarm.id)) {
                    ++tally->alarmsDelivered;
                }
            }
            truthAlarms[alarm.id] = alarm.active;
            const auto rebuilt = alarms.find(alarm.id);
            if (rebuilt == alarms.end() || rebuilt->second != alarm.active) {
                ++tally->alarm;
                tally->Say(dataId, seq, "alarm " + alarm.id + " not as the truth");
            } else if (device.arrived[n] - alarmAt[alarm.id] > heartbeat + kHeartbeatSlackSeconds) {
                ++tally->heartbeat;
                tally->Say(dataId, seq, "alarm " + alarm.id + " last sent too long before");
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: drvhost_points_check MESSAGES MEMBERS\n");
        return 2;
    }
    try {
        const MemberDescription members = drvhost::LoadMemberDescription(argv[2]);
        const drvhost::MqttSettings defaults;
        const double defaultPercent = defaults.deadbandPercent;
        const std::int64_t heartbeat = defaults.heartbeatSeconds;
        Tally tally;
        const auto devices = ReadMessages(argv[1], &tally);
        for (const auto& [dataId, device] : devices) {
            CheckDevice(dataId, device, members, defaultPercent, heartbeat, &tally);
        }
        std::printf(
            "checked: %ld cycles of %zu devices; %ld violations (band %ld, text %ld, alarm %ld, "
            "heartbeat %ld, unsent %ld); alarm changes %ld, delivered %ld; points bytes %lld\n",
            tally.cycles, devices.size(), tally.Violations(), tally.band, tally.text, tally.alarm,
            tally.heartbeat, tally.unsent, tally.alarmChanges, tally.alarmsDelivered,
            tally.pointsBytes);
        return tally.Violations() == 0 && tally.cycles > 0 ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "drvhost_points_check: %s\n", error.what());
        return 2;
    }
}
