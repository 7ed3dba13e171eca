/*
 * Checks discovery configs, given as JSON texts, against the payloads published by topic, and
 * answers with a list of fault texts. One Checker takes the configs in turn and goes from the
 * device part down to the components, whose topics it completes and looks up among the published
 * payloads. The member that a component's value template names is read from the payload and then
 * tested against the class, unit, options and state class. Most faults do not end the check, so
 * one pass can report several. The template is not run: small parsers recognise its member path
 * and an optional text map, and the single-template lookup at the end shares them.
 */
#include "tests/support/discovery_checker.h"

#include <json/reader.h>
#include <json/value.h>

#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

namespace discovery_test {
namespace {

// The device classes and units a sensor may carry; "" is no unit.
const std::set<std::pair<std::string, std::string>> kSensorPairs = {
    {"voltage", "V"},     {"current", "A"},    {"power", "W"},        {"reactive_power", "var"},
    {"power_factor", ""}, {"frequency", "Hz"}, {"temperature", "°C"}, {"humidity", "%"},
    {"timestamp", ""},    {"enum", ""},        {"energy", "kWh"},
};
// Without a class: diagnostics only, a percentage or no unit (and reactive
// energy counters, below).
const std::set<std::string> kDiagnosticUnits = {"", "%"};
// Classes whose values are not numbers.
const std::set<std::string> kNotNumeric = {"enum", "timestamp"};

// The parser's error text is dropped, since callers word their own faults or answer with nothing.
// A successful parse does not mean an object: a bare number or text is accepted too, so callers
// test the kind before they index by name.
std::optional<Json::Value> Parse(const std::string& text) {
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
        return std::nullopt;
    }
    return value;
}

// Plain ASCII ranges keep the answer independent of the locale. Empty counts as unsafe, so an id
// that is missing, and is read as "", is reported by the same test.
bool SafeId(const std::string& id) {
    if (id.empty()) return false;
    for (const char c : id) {
        const bool good = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!good) return false;
    }
    return true;
}

// Reading an absent member of a const Json::Value gives null, so this one test covers absent, of
// another type and empty.
bool NonEmptyText(const Json::Value& value) {
    return value.isString() && !value.asString().empty();
}

// The member path a value template reads: value_json followed by ['key'],
// ["key"] or .key steps. Empty when it names none.
std::vector<std::string> TemplatePath(const std::string& tpl) {
    const std::string start = "value_json";
    // The first value_json in the text decides. In "{{ value_json.a['b c'] }}" it is found at 3,
    // the scan starts at 13 on the dot, and the steps a and "b c" are taken before the space ends
    // the path.
    const std::size_t at = tpl.find(start);
    std::vector<std::string> path;
    if (at == std::string::npos) return path;
    std::size_t k = at + start.size();
    while (k < tpl.size()) {
        if (tpl[k] == '.') {
            std::size_t end = k + 1;
            // The cast is needed because isalnum is undefined for negative values, which a signed
            // char gives for bytes above 127.
            while (end < tpl.size() &&
                   (std::isalnum(static_cast<unsigned char>(tpl[end])) || tpl[end] == '_')) {
                ++end;
            }
            // A dot with no name after it ends the path, and the steps found before it are kept.
            if (end == k + 1) break;
            path.push_back(tpl.substr(k + 1, end - k - 1));
            k = end;
        } else if (tpl[k] == '[' && k + 1 < tpl.size() &&
                   (tpl[k + 1] == '\'' || tpl[k + 1] == '"')) {
            const char quote = tpl[k + 1];
            std::string key;
            std::size_t end = k + 2;
            for (; end < tpl.size() && tpl[end] != quote; ++end) {
                // An escaped character is taken as it stands, so an escaped quote becomes part of
                // the key instead of closing it.
                if (tpl[end] == '\\' && end + 1 < tpl.size()) ++end;
                key += tpl[end];
            }
            // A key without its closing quote and bracket voids the whole path, including the
            // steps before it. The length test comes first, so tpl[end + 1] is read only inside
            // the text.
            if (end + 1 >= tpl.size() || tpl[end + 1] != ']') return {};
            path.push_back(key);
            k = end + 2;
        } else {
            // Whatever is not a step, such as a space, a filter bar or a closing parenthesis, ends
            // the path.
            break;
        }
    }
    return path;
}

// A quoted Jinja text at `k` (its quote there), its escapes undone; `k`
// moves past it. False when there is none.
bool QuotedText(const std::string& tpl, std::size_t& k, std::string& text) {
    if (k >= tpl.size() || (tpl[k] != '\'' && tpl[k] != '"')) return false;
    const char quote = tpl[k];
    // The caller passes the same strings for each pair, so the text of the previous pair must go
    // first.
    text.clear();
    for (++k; k < tpl.size() && tpl[k] != quote; ++k) {
        if (tpl[k] == '\\' && k + 1 < tpl.size()) {
            ++k;
            // Only \n becomes another character; after any other backslash the next character
            // stands for itself.
            text += tpl[k] == 'n' ? '\n' : tpl[k];
        } else {
            text += tpl[k];
        }
    }
    // The text ended before the closing quote. By now `text` holds a part and `k` is at the end,
    // so both are of use only when the answer is true.
    if (k >= tpl.size()) return false;
    ++k;
    return true;
}

// The texts a template of the form {{ {'a': 'b', ...}.get(value_json...) }}
// maps its value to; empty when it maps none.
std::map<std::string, std::string> TemplateMap(const std::string& tpl) {
    const std::string start = "{{ {";
    std::map<std::string, std::string> map;
    if (tpl.compare(0, start.size(), start) != 0) return map;
    std::size_t k = start.size();
    std::string from;
    std::string to;
    // In "{{ {'0': 'off', '1': 'on'}.get(value_json.s) }}" `k` starts at 4, on the first quote.
    // Each round reads a key, ": " and a value, and goes on only after ", ". `k` never passes the
    // end of the text, which compare needs, as it throws for a start beyond it.
    while (QuotedText(tpl, k, from) && tpl.compare(k, 2, ": ") == 0) {
        k += 2;
        if (!QuotedText(tpl, k, to)) return {};
        map[from] = to;
        if (tpl.compare(k, 2, ", ") != 0) break;
        k += 2;
    }
    // Pairs count only when the lookup call follows them directly; otherwise the template is
    // treated as having no map.
    if (tpl.compare(k, 6, "}.get(") != 0) return {};
    return map;
}

// The member at `path` of `document`; null when it holds none.
const Json::Value* MemberAt(const Json::Value& document, const std::vector<std::string>& path) {
    const Json::Value* step = &document;
    for (const std::string& key : path) {
        // The object test must come first, as isMember is not meant for other kinds of value.
        // Testing membership keeps a member that is absent (nullptr) apart from one that is
        // present and null.
        if (!step->isObject() || !step->isMember(key)) return nullptr;
        step = &(*step)[key];
    }
    // The pointer leads into `document` and is good only as long as that lives. An empty path
    // would give the document itself; callers turn such paths away beforehand.
    return step;
}

// What the template gives for the member it read: the member itself, or
// what the template maps its text to (nothing for a text it does not map).
Json::Value Mapped(const std::string& tpl, const Json::Value& member) {
    const std::map<std::string, std::string> map = TemplateMap(tpl);
    if (map.empty()) return member;
    // Only a text can match: with a map from '0' to 'off', the text "0" gives "off" but the number
    // 0 gives null.
    const auto found = member.isString() ? map.find(member.asString()) : map.end();
    return found != map.end() ? Json::Value(found->second) : Json::Value();
}

std::string Joined(const std::vector<std::string>& path) {
    std::string text;
    for (const std::string& key : path) text += (text.empty() ? "" : ".") + key;
    return text;
}

// One object must serve all configs of a site, because the ids already seen are kept between calls
// to Config.
class Checker {
public:
    explicit Checker(const Published& published) : published_(published) {}

    void Config(const std::string& text) {
        const std::optional<Json::Value> parsed = Parse(text);
        if (!parsed || !parsed->isObject()) {
            Fault("config", "is not a JSON object");
            return;
        }
        // The const reference matters: reading an absent name then gives null, while on a
        // non-const value it would add the member.
        const Json::Value& config = *parsed;
        const Json::Value& dev = config["dev"];
        std::string where = "config";
        if (!dev.isObject()) {
            Fault(where, "has no dev object");
        } else {
            const Json::Value& ids = dev["ids"];
            // ids may be one text or a list, of which only the first entry is tested. The empty
            // test guards ids[0].
            const bool idsGood =
                NonEmptyText(ids) || (ids.isArray() && !ids.empty() && NonEmptyText(ids[0]));
            if (!idsGood) Fault(where, "dev has no ids");
            if (!NonEmptyText(dev["name"])) Fault(where, "dev has no name");
            // From here on faults name the device by its first id, as in "config abc component
            // temp: ...".
            if (idsGood) where = "config " + (ids.isArray() ? ids[0] : ids).asString();
        }
        if (!config["o"].isObject() || !NonEmptyText(config["o"]["name"])) {
            Fault(where, "has no o with a name");
        }
        const Json::Value& components = config["cmps"];
        if (!components.isObject() || components.empty()) {
            Fault(where, "has no cmps");
            return;
        }
        for (const std::string& key : components.getMemberNames()) {
            std::string at = where;
            at += " component ";
            at += key;
            if (!SafeId(key)) Fault(at, "key is not made of [a-zA-Z0-9_-]");
            if (!components[key].isObject()) {
                Fault(at, "is not an object");
                // Component reads members by name, so anything but an object has to stop here; the
                // other components are still checked.
                continue;
            }
            Component(at, config, components[key]);
        }
    }

    std::vector<std::string> Faults() const { return faults_; }

private:
    void Fault(const std::string& where, const std::string& what) {
        faults_.push_back(where + ": " + what);
    }

    // A component's own value, or the one the config gives every component.
    static const Json::Value& Shared(const Json::Value& config, const Json::Value& component,
                                     const char* key) {
        // Presence decides, not content: a component that holds the key with null hides the
        // config's value.
        return component.isMember(key) ? component[key] : config[key];
    }

    // The topic with "~" at its start or end replaced by the base.
    std::string Topic(const std::string& at, const Json::Value& config,
                      const Json::Value& component, const Json::Value& value) {
        // No fault is recorded here, so callers test the value themselves before they ask for its
        // topic.
        if (!NonEmptyText(value)) return {};
        std::string topic = value.asString();
        const Json::Value& base = Shared(config, component, "~");
        const bool front = topic.front() == '~';
        const bool back = topic.back() == '~';
        if (front || back) {
            if (!NonEmptyText(base)) {
                Fault(at, "topic " + topic + " uses ~ and no ~ is given");
                return {};
            }
            // With the base "site/a", "~/state" becomes "site/a/state" and "state/~" becomes
            // "state/site/a".
            topic = front ? base.asString() + topic.substr(1)
                          : topic.substr(0, topic.size() - 1) + base.asString();
        }
        return topic;
    }

    // The payload last published on `topic`; null when none was.
    const std::string* PublishedOn(const std::string& at, const std::string& topic) {
        const auto found = published_.find(topic);
        if (found != published_.end()) return &found->second;
        // The fault is recorded here, so callers just stop on nullptr and do not report it again.
        Fault(at, "topic " + topic + " is not published");
        return nullptr;
    }

    void Component(const std::string& at, const Json::Value& config, const Json::Value& c) {
        const std::string platform = c["p"].isString() ? c["p"].asString() : "";
        if (platform != "sensor" && platform != "binary_sensor") {
            Fault(at, "p is not sensor or binary_sensor");
        }
        const std::string uniqueId = c["uniq_id"].isString() ? c["uniq_id"].asString() : "";
        if (!SafeId(uniqueId)) {
            // An unsafe id is reported once and not remembered, so two components without an id
            // are not called duplicates as well.
            Fault(at, "uniq_id is not made of [a-zA-Z0-9_-]");
        } else if (!uniqueIds_.insert(uniqueId).second) {
            Fault(at, "uniq_id " + uniqueId + " is not unique in the site");
        }
        if (c.isMember("ent_cat") && c["ent_cat"] != "diagnostic" && c["ent_cat"] != "config") {
            Fault(at, "ent_cat is neither diagnostic nor config");
        }
        // Read before the class checks, which need it. No value means that its fault is already
        // recorded, and Sensor then skips the tests that depend on it.
        const std::optional<Json::Value> value = Value(at, config, c);
        const std::string deviceClass = c["dev_cla"].isString() ? c["dev_cla"].asString() : "";
        const bool hasUnit = c.isMember("unit_of_meas");
        const std::string unit =
            hasUnit && c["unit_of_meas"].isString() ? c["unit_of_meas"].asString() : "";
        // A unit that is absent is allowed here, but one given as "" or as something other than
        // text is a fault.
        if (hasUnit && unit.empty()) Fault(at, "unit_of_meas is not a unit");
        if (platform == "binary_sensor") {
            if (hasUnit) Fault(at, "a binary sensor has a unit");
            if (c.isMember("stat_cla")) Fault(at, "a binary sensor has a state class");
            if (!deviceClass.empty() && deviceClass != "problem") {
                Fault(at, "binary sensor class " + deviceClass + " is not problem");
            }
        } else if (platform == "sensor") {
            Sensor(at, c, deviceClass, unit, value);
        }
        // Runs even when the platform is unknown, since availability does not depend on it.
        Availability(at, config, c);
    }

    void Sensor(const std::string& at, const Json::Value& c, const std::string& deviceClass,
                const std::string& unit, const std::optional<Json::Value>& value) {
        if (deviceClass.empty()) {
            // Reactive energy has no class: a counter in kvarh.
            const bool reactiveEnergy = unit == "kvarh" && c["stat_cla"] == "total_increasing";
            // A unit of "%" passes only with ent_cat diagnostic, and "kvarh" only with
            // total_increasing.
            if (!reactiveEnergy &&
                (c["ent_cat"] != "diagnostic" || kDiagnosticUnits.count(unit) == 0)) {
                Fault(at,
                      "a sensor without a class is a diagnostic with % or no unit, or a "
                      "reactive energy counter");
            }
        } else if (kSensorPairs.count({deviceClass, unit}) == 0) {
            // The pair must match as a whole: power in "kW" is a fault, because the table holds
            // power only with "W".
            Fault(at, "class " + deviceClass + " with unit \"" + unit + "\" is not a known pair");
        }
        if (deviceClass == "enum") {
            const Json::Value& options = c["options"];
            if (!options.isArray() || options.empty()) {
                Fault(at, "an enum sensor has no options");
            } else if (value && value->isString()) {
                bool found = false;
                for (const Json::Value& option : options) found = found || option == *value;
                if (!found) Fault(at, "value " + value->asString() + " is not among the options");
            }
        } else if (c.isMember("options")) {
            Fault(at, "options on a sensor that is not enum");
        }
        if (c.isMember("stat_cla")) {
            // The order matters: null is not numeric, so it has to be caught before the number
            // test. A value is present only when val_tpl was a non-empty text, so reading it as
            // text is fine in the null case.
            if (kNotNumeric.count(deviceClass) != 0) {
                Fault(at, "state class on a " + deviceClass + " sensor");
            } else if (value && value->isNull()) {
                // Not known yet: the template must make it the sensor's
                // unknown state ("None") instead of failing on it.
                if (c["val_tpl"].asString().find("is number else None") == std::string::npos) {
                    Fault(at, "a null value that the template does not make unknown");
                }
            } else if (value && !value->isNumeric()) {
                // A number written as JSON text, such as "21.5", is a fault here too, and so is a
                // text that comes out of a template map.
                Fault(at, "state class on a value that is not a number");
            }
            if (c["stat_cla"] != "measurement" && c["stat_cla"] != "total" &&
                c["stat_cla"] != "total_increasing") {
                Fault(at, "stat_cla is not a state class");
            }
        }
    }

    // The member the template reads from the payload on the state topic.
    std::optional<Json::Value> Value(const std::string& at, const Json::Value& config,
                                     const Json::Value& c) {
        if (!NonEmptyText(c["stat_t"])) {
            Fault(at, "has no stat_t");
            return std::nullopt;
        }
        const std::string topic = Topic(at, config, c, c["stat_t"]);
        // The topic value was tested above, so an empty result means a missing base, which Topic
        // has already reported.
        if (topic.empty()) return std::nullopt;
        if (!NonEmptyText(c["val_tpl"])) {
            Fault(at, "has no val_tpl");
            return std::nullopt;
        }
        const std::vector<std::string> path = TemplatePath(c["val_tpl"].asString());
        if (path.empty()) {
            Fault(at, "val_tpl " + c["val_tpl"].asString() + " names no member of value_json");
            return std::nullopt;
        }
        const std::string* payload = PublishedOn(at, topic);
        if (payload == nullptr) return std::nullopt;
        const std::optional<Json::Value> document = Parse(*payload);
        if (!document || !document->isObject()) {
            Fault(at, "the payload on " + topic + " is not a JSON object");
            return std::nullopt;
        }
        const Json::Value* member = MemberAt(*document, path);
        if (member == nullptr) {
            Fault(at, "val_tpl reads " + Joined(path) + ", which " + topic + " does not hold");
            return std::nullopt;
        }
        // The result is a copy, which it must be, as `member` points into the local document.
        return Mapped(c["val_tpl"].asString(), *member);
    }

    void Availability(const std::string& at, const Json::Value& config, const Json::Value& c) {
        const Json::Value& list = Shared(config, c, "avty");
        if (!list.isArray() || list.empty()) {
            Fault(at, "avty is not a list");
            return;
        }
        // A mode that is not given reads as null, which differs from "all", so it must be stated
        // in the component or the config.
        if (Shared(config, c, "avty_mode") != "all") Fault(at, "avty_mode is not all");
        for (const Json::Value& entry : list) {
            if (!entry.isObject() || !NonEmptyText(entry["t"]) ||
                !NonEmptyText(entry["pl_avail"]) || !NonEmptyText(entry["pl_not_avail"])) {
                Fault(at, "an avty entry is not {t, pl_avail, pl_not_avail}");
                continue;
            }
            const std::string topic = Topic(at, config, c, entry["t"]);
            if (topic.empty()) continue;
            const std::string* payload = PublishedOn(at, topic);
            // Either payload will do: the check is that the topic speaks the declared words, not
            // that the device is available.
            if (payload != nullptr && *payload != entry["pl_avail"].asString() &&
                *payload != entry["pl_not_avail"].asString()) {
                Fault(at, "availability " + topic + " says \"" + *payload +
                              "\", neither payload given");
            }
        }
    }

    // A reference, so the caller's map must outlive the checker.
    const Published& published_;
    std::set<std::string> uniqueIds_;
    std::vector<std::string> faults_;
};

}  // namespace

std::vector<std::string> CheckDiscoveryConfigs(const std::vector<std::string>& configs,
                                               const Published& published) {
    Checker checker(published);
    for (const std::string& config : configs) checker.Config(config);
    return checker.Faults();
}

std::string TemplateText(const std::string& tpl, const std::string& payload) {
    const std::optional<Json::Value> document = Parse(payload);
    const std::vector<std::string> path = TemplatePath(tpl);
    // An empty path must stop here, or MemberAt would give the whole document. A payload that is
    // no object needs no test of its own, as the first step then finds nothing.
    if (!document || path.empty()) return {};
    const Json::Value* member = MemberAt(*document, path);
    if (member == nullptr) return {};
    const Json::Value value = Mapped(tpl, *member);
    // Null gives "", the same answer as an absent member. Numbers and booleans are turned into
    // text, but asString throws for an object or a list, so the template has to lead to a plain
    // value.
    return value.isNull() ? std::string() : value.asString();
}

}  // namespace discovery_test
