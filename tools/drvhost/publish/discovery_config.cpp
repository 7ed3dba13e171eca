/*
 * Builds the JSON text from which Home Assistant creates one device with its entities, and the
 * topics that belong to it. DiscoveryConfig writes the device block, then AddMembers, AddEnergy
 * and AddHealth fill one shared components object, keyed by entity id. Members, alarms and energy
 * counters read the device's last-picture topic, while the diagnostics read its health topic.
 * ObjectId supplies both the id in the config topic and the prefix of the unique ids, so changing
 * its form would make Home Assistant see new entities.
 */
#include "tools/drvhost/publish/discovery_config.h"

#include <json/writer.h>

#include <cmath>
#include <map>

#include "tools/drvhost/config/mqtt_topics.h"

namespace drvhost {
namespace {

// These must match, byte for byte, the words published on the availability topics; MqttLink
// announces its presence with the same two.
const char kOnline[] = "online";
const char kOffline[] = "offline";

// The unit each device class is shown in; empty: none.
const std::map<std::string, std::string> kUnits = {
    {"voltage", "V"},     {"current", "A"},    {"power", "W"},        {"reactive_power", "var"},
    {"power_factor", ""}, {"frequency", "Hz"}, {"temperature", "°C"}, {"humidity", "%"},
};

// drvhost_SITE_DATAID: sites that share a controller keep their devices
// apart. The site id made of [a-zA-Z0-9_-], as object and unique ids must be.
std::string ObjectId(const std::string& site, std::uint32_t dataId) {
    std::string id = "drvhost_";
    for (const char c : site) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '_' || c == '-';
        // Works byte by byte, so a two-byte UTF-8 letter becomes two underscores: site "Süd 1"
        // with data id 7 gives drvhost_S__d_1_7.
        id += kept ? c : '_';
    }
    if (!site.empty()) id += '_';
    return id + std::to_string(dataId);
}

// The ids are ASCII letters, digits and _, which need no quoting.
std::string MemberTemplate(const std::string& id) {
    return "{{ value_json['members']['" + id + "'] }}";
}

// A text as a Jinja string literal.
std::string JinjaText(const std::string& text) {
    std::string literal = "'";
    for (const char c : text) {
        // Without the backslash, the apostrophe in a text such as it's would end the literal early
        // and break the whole template.
        if (c == '\\' || c == '\'') literal += '\\';
        literal += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return literal + "'";
}

// A state read in English: the device's text mapped to its label. A text the
// description does not list maps to nothing, Home Assistant's unknown state,
// since an enum sensor refuses a value outside its options.
std::string StateTemplate(const MemberMeaning& member) {
    // For options Aus and Ein labelled Off and On, map becomes 'Aus': 'Off', 'Ein': 'On', and the
    // template looks the payload's text up in that dictionary.
    std::string map;
    for (std::size_t k = 0; k < member.options.size(); ++k) {
        map += (k == 0 ? "" : ", ") + JinjaText(member.options[k]) + ": " +
               JinjaText(member.TextLabel(member.options[k]));
    }
    return "{{ {" + map + "}.get(value_json['members']['" + member.id + "']) }}";
}

// Spells the JSON boolean out as true or false, because Jinja would print it as True or False. The
// words must stay equal to the pl_on and pl_off that AddMembers sets.
std::string AlarmTemplate(const std::string& id) {
    return "{{ 'true' if value_json['alarms']['" + id + "'] else 'false' }}";
}

// An identity word as the whole number it holds; empty when absent.
std::string WordText(const DevicePoints& points, const std::string& id) {
    const Point* point = points.Find(id);
    // Holds the number to the range of a 16-bit word, which Device relies on when it joins two of
    // them. A text point or a number outside the range gives the same empty result as a missing
    // one.
    if (point == nullptr || !point->numeric || point->number < 0 || point->number > 65535) {
        return {};
    }
    return std::to_string(static_cast<long long>(std::llround(point->number)));
}

bool HasAlarm(const DevicePoints& points, const std::string& id) {
    for (const AlarmPoint& alarm : points.alarms) {
        if (alarm.id == id) return true;
    }
    return false;
}

Json::Value Device(const DevicePoints& points, const DiscoveredDevice& device,
                   const std::string& site) {
    Json::Value dev(Json::objectValue);
    dev["ids"].append(ObjectId(site, device.dataId));
    dev["name"] = device.name;
    dev["mdl"] = device.model;
    const std::string high = WordText(points, "serial_hi");
    const std::string low = WordText(points, "serial_lo");
    // Half a serial number would be a wrong one, so both words are needed. A high word of 2 and a
    // low word of 5 give 2 * 65536 + 5 = 131077; stoull makes the sum at least 64 bits wide, so it
    // cannot overflow.
    if (!high.empty() && !low.empty()) {
        dev["sn"] = std::to_string(std::stoull(high) * 65536 + std::stoull(low));
    }
    const std::string software = WordText(points, "sw_version");
    if (!software.empty()) dev["sw"] = software;
    const std::string hardware = WordText(points, "hw_code");
    if (!hardware.empty()) dev["hw"] = hardware;
    return dev;
}

// The fields every entity has, under Home Assistant's abbreviated keys; the callers add device
// class, unit and the like to the returned value before storing it.
Json::Value Component(const char* platform, const std::string& name, const std::string& uniqueId,
                      const std::string& topic, const std::string& valueTemplate) {
    Json::Value component(Json::objectValue);
    component["p"] = platform;
    component["name"] = name;
    component["uniq_id"] = uniqueId;
    component["stat_t"] = topic;
    component["val_tpl"] = valueTemplate;
    return component;
}

void AddMembers(Json::Value& components, const MemberDescription& members,
                const DevicePoints& points, const std::string& idPrefix, const std::string& topic) {
    for (const MemberMeaning& member : members.Members()) {
        // A member without a device class gets no entity, nor does one the given points lack, so
        // the config depends on which points are passed in.
        if (member.haClass.empty() || points.Find(member.id) == nullptr) continue;
        // Named in English where the description gives labels, states too.
        const bool labelled = member.IsState() && !member.labels.empty();
        Json::Value sensor =
            Component("sensor", member.Label(), idPrefix + member.id, topic,
                      labelled ? StateTemplate(member) : MemberTemplate(member.id));
        sensor["dev_cla"] = member.haClass;
        if (member.IsState()) {
            // The options go through the same TextLabel as the template's results, which keeps the
            // list and the reported states in step.
            for (const std::string& option : member.options) {
                sensor["options"].append(member.TextLabel(option));
            }
        } else {
            const auto unit = kUnits.find(member.haClass);
            // A device class that is not in kUnits drops the whole sensor, since this leaves
            // before it is stored below. A class with an empty unit, such as power_factor, keeps
            // its sensor and goes without unit_of_meas.
            if (unit == kUnits.end()) continue;
            sensor["stat_cla"] = "measurement";
            if (!unit->second.empty()) sensor["unit_of_meas"] = unit->second;
        }
        components[member.id] = sensor;
    }
    for (const AlarmMeaning& alarm : members.Alarms()) {
        if (!HasAlarm(points, alarm.id)) continue;
        Json::Value sensor = Component("binary_sensor", alarm.Label(), idPrefix + alarm.id, topic,
                                       AlarmTemplate(alarm.id));
        sensor["dev_cla"] = "problem";
        sensor["pl_on"] = "true";
        sensor["pl_off"] = "false";
        components[alarm.id] = sensor;
    }
}

// What the energy dashboard takes: counters that only grow, active in kWh,
// reactive in kvarh (for which there is no device class).
void AddEnergy(Json::Value& components, const DevicePoints& points, const std::string& idPrefix,
               const std::string& topic) {
    for (const EnergyCounter& counter : points.energy.counters) {
        const Point* power = points.Find(counter.power);
        // Without the power point there is no label to borrow, so the counter's own power id
        // serves as the name.
        std::string name = power != nullptr ? power->label : counter.power;
        const std::string kPower = " power";
        // Only an ending is replaced: "Active power" becomes "Active energy" and then "Active
        // energy imported", while "Active power L1" stays as it is.
        if (name.size() > kPower.size() &&
            name.compare(name.size() - kPower.size(), kPower.size(), kPower) == 0) {
            name.replace(name.size() - kPower.size(), kPower.size(), " energy");
        }
        // Each counter gives two sensors. The id from EnergyId is at once the payload key, the
        // component key and the end of the unique id.
        for (const bool exported : {false, true}) {
            const std::string id = EnergyId(counter, exported);
            Json::Value sensor =
                Component("sensor", name + (exported ? " exported" : " imported"), idPrefix + id,
                          topic, "{{ value_json['energy']['" + id + "'] }}");
            if (!counter.reactive) sensor["dev_cla"] = "energy";
            sensor["stat_cla"] = "total_increasing";
            sensor["unit_of_meas"] = counter.reactive ? "kvarh" : "kWh";
            components[id] = sensor;
        }
    }
}

void AddHealth(Json::Value& components, const std::string& idPrefix, const std::string& topic) {
    Json::Value last = Component("sensor", "Last cycle", idPrefix + "last_cycle", topic,
                                 "{{ value_json.lastCycle }}");
    last["dev_cla"] = "timestamp";
    Json::Value failures =
        Component("sensor", "Consecutive failures", idPrefix + "consecutive_failures", topic,
                  "{{ value_json.consecutiveFailures }}");
    failures["stat_cla"] = "measurement";
    // The health payload writes null while there is no busy share yet, and multiplying that would
    // fail, hence the test for a number. A share of 0.412 shows as 41.2.
    Json::Value busy = Component("sensor", "Line busy share", idPrefix + "line_busy_share", topic,
                                 "{{ (value_json.lineBusyShare * 100) | round(1) "
                                 "if value_json.lineBusyShare is number else None }}");
    busy["stat_cla"] = "measurement";
    busy["unit_of_meas"] = "%";
    // Has to come before the assignments below, which copy the values; a category set afterwards
    // would not reach the config.
    for (Json::Value* diagnostic : {&last, &failures, &busy}) {
        (*diagnostic)["ent_cat"] = "diagnostic";
    }
    components["last_cycle"] = last;
    components["consecutive_failures"] = failures;
    components["line_busy_share"] = busy;
}

Json::Value Availability(const std::string& topic) {
    Json::Value entry(Json::objectValue);
    entry["t"] = topic;
    entry["pl_avail"] = kOnline;
    entry["pl_not_avail"] = kOffline;
    return entry;
}

}  // namespace

std::string DiscoveryConfigTopic(const std::string& discoveryPrefix, const std::string& site,
                                 std::uint32_t dataId) {
    return discoveryPrefix + "/device/" + ObjectId(site, dataId) + "/config";
}

std::string DiscoveryStatusTopic(const std::string& discoveryPrefix) {
    return discoveryPrefix + "/status";
}

std::string DeviceHealthTopic(const std::string& prefix, std::uint32_t dataId) {
    return TopicOf(prefix, dataId, DeviceTopic::Health);
}

std::string DiscoveryConfig(const MemberDescription& members, const DevicePoints& points,
                            const DiscoveredDevice& device, const MqttSettings& settings,
                            const std::string& version) {
    if (points.points.empty()) return {};
    Json::Value config(Json::objectValue);
    config["dev"] = Device(points, device, settings.site);
    config["o"]["name"] = "drvhost";
    config["o"]["sw"] = version;
    const std::string idPrefix = ObjectId(settings.site, device.dataId) + "_";
    // A reference into config, so the Add functions write straight into the document. They assign
    // by key: if two entities shared an id, the later one would replace the earlier.
    Json::Value& components = config["cmps"];
    components = Json::Value(Json::objectValue);
    AddMembers(components, members, points, idPrefix,
               TopicOf(settings.prefix, device.dataId, DeviceTopic::Last));
    AddEnergy(components, points, idPrefix,
              TopicOf(settings.prefix, device.dataId, DeviceTopic::Last));
    AddHealth(components, idPrefix, DeviceHealthTopic(settings.prefix, device.dataId));
    // Two conditions, joined by the mode "all": drvhost's own presence and this device's state.
    // Either one saying offline makes the device's entities unavailable.
    config["avty"].append(Availability(PresenceTopic(settings.prefix)));
    config["avty"].append(
        Availability(TopicOf(settings.prefix, device.dataId, DeviceTopic::State)));
    config["avty_mode"] = "all";
    config["qos"] = settings.qos;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    return Json::writeString(writer, config);
}

}  // namespace drvhost
