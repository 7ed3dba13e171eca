/*
 * Turns one YAML map into a table of fields, checked as it is built, and hands its values out as
 * text, whole numbers or numbers. The constructor settles which keys are there, and the readers
 * then go through Scalar, which tells an absent key from one that is there without a usable value.
 * An absent key gives the caller's fallback or a "missing" fault, while a bad value is a fault in
 * either case. Faults leave as tools::UsageError, and an empty file name switches their wording to
 * the command line's.
 */
#include "tools/drvhost/config/site_fields.h"

#include "tools/common/command_line.h"

namespace drvhost {
namespace {

// The command-line option of a site file's key: "dataId" is --data-id.
std::string OptionOf(const std::string& key) {
    // Each ASCII capital becomes a dash and its small letter and the rest is copied, so "stopBits"
    // gives --stop-bits.
    std::string option = "--";
    for (const char c : key) {
        if (c >= 'A' && c <= 'Z') {
            option += '-';
            option += static_cast<char>(c - 'A' + 'a');
        } else {
            option += c;
        }
    }
    return option;
}

}  // namespace

void ThrowSiteError(const std::string& file, int line, const std::string& text) {
    if (file.empty()) throw tools::UsageError("command line: " + text);
    throw tools::UsageError("site file " + file + ", line " + std::to_string(line) + ": " + text);
}

int FileLine(const YAML::Node& node) {
    const int line = node.Mark().line;
    return line >= 0 ? line + 1 : 1;
}

SiteFields::SiteFields(const YAML::Node& map, const std::string& file, const char* what,
                       std::initializer_list<const char*> keys)
    : file_(file), mapLine_(FileLine(map)) {
    // Walking the pairs, rather than looking each known key up, is what brings unknown and
    // repeated keys to light.
    for (auto it = map.begin(); it != map.end(); ++it) {
        const int line = FileLine(it->first);
        if (!it->first.IsScalar()) ThrowSiteError(file_, line, "a key must be a name");
        const std::string key = it->first.Scalar();
        bool known = false;
        // The list of keys is put together in the same pass that looks for the key, and is thrown
        // away when the key is known.
        std::string text = "unknown key \"" + key + "\" in a " + what + " (keys: ";
        for (const char* name : keys) {
            known = known || key == name;
            if (name != *keys.begin()) text += ", ";
            text += name;
        }
        if (!known) ThrowSiteError(file_, line, text + ")");
        // On a repeat, emplace keeps the first entry and returns it, so the message can name the
        // line where the key was first given.
        const auto [earlier, added] = fields_.emplace(key, Field{line, it->second});
        if (!added) {
            ThrowSiteError(file_, line,
                           "key \"" + key + "\" is given twice (first at line " +
                               std::to_string(earlier->second.line) + ")");
        }
    }
}

int SiteFields::Line(const char* key) const {
    const auto field = fields_.find(key);
    return field == fields_.end() ? mapLine_ : field->second.line;
}

YAML::Node SiteFields::Value(const char* key) const {
    const auto field = fields_.find(key);
    return field == fields_.end() ? YAML::Node() : field->second.value;
}

std::optional<std::string> SiteFields::Scalar(const char* key) const {
    const auto field = fields_.find(key);
    if (field == fields_.end()) return std::nullopt;
    const YAML::Node& value = field->second.value;
    // "name:" with nothing after it is a null and "name: \"\"" an empty scalar. Both are refused,
    // so that a value left out by mistake does not turn into the default.
    if (value.IsNull() || (value.IsScalar() && value.Scalar().empty())) Fail(key, "has no value");
    if (!value.IsScalar()) Fail(key, "needs one value, not a list or a map");
    return value.Scalar();
}

std::string SiteFields::Required(const char* key) const {
    const auto text = Scalar(key);
    // The key has no line of its own here, so the fault points at the start of the map.
    if (!text) ThrowSiteError(file_, mapLine_, "key \"" + std::string(key) + "\" is missing");
    return *text;
}

long long SiteFields::ToInteger(const char* key, const std::string& text, long long low,
                                long long high) const {
    long long value = 0;
    if (!tools::ParseInteger(text, low, high, value)) {
        Fail(key, tools::VisibleText(text) + " is not a whole number from " + std::to_string(low) +
                      " to " + std::to_string(high));
    }
    return value;
}

// The range applies to a value from the file; the fallback is returned unchecked, so callers must
// pass one that suits them.
long long SiteFields::Integer(const char* key, long long low, long long high,
                              long long fallback) const {
    const auto text = Scalar(key);
    return text ? ToInteger(key, *text, low, high) : fallback;
}

long long SiteFields::RequiredInteger(const char* key, long long low, long long high) const {
    return ToInteger(key, Required(key), low, high);
}

double SiteFields::Number(const char* key, double low, double high, double fallback) const {
    const auto text = Scalar(key);
    if (!text) return fallback;
    double value = 0;
    if (!tools::ParseNumber(*text, low, high, value)) {
        Fail(key, tools::VisibleText(*text) + " is not a number from " + tools::NumberText(low) +
                      " to " + tools::NumberText(high));
    }
    return value;
}

void SiteFields::Fail(const char* key, const std::string& text) const {
    // With no file there is no line to name, so the option stands in: a bad "stopBits" is reported
    // as "--stop-bits: ...".
    if (file_.empty()) throw tools::UsageError(OptionOf(key) + ": " + text);
    ThrowSiteError(file_, Line(key), "key \"" + std::string(key) + "\": " + text);
}

}  // namespace drvhost
