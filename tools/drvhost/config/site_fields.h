#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>

#include <yaml-cpp/yaml.h>

namespace drvhost {

// Throws the site file's tools::UsageError: "site file FILE, line N: TEXT".
// An empty FILE is the command line, whose options stand for the keys.
[[noreturn]] void ThrowSiteError(const std::string& file, int line, const std::string& text);

// The line of the file where `node` starts, from 1; 1 when yaml-cpp does not know.
int FileLine(const YAML::Node& node);

// The fields of one map of the site file, read with messages that name the
// file, the line and the key. A key it does not know, or one given twice, is
// refused at once: a typo must not pass as a default.
class SiteFields {
public:
    // `what` names the map in messages ("line", "device").
    SiteFields(const YAML::Node& map, const std::string& file, const char* what,
               std::initializer_list<const char*> keys);

    bool Has(const char* key) const { return fields_.count(key) != 0; }
    int MapLine() const { return mapLine_; }
    // The line of the key; the map's line when it is absent.
    int Line(const char* key) const;
    // The value; a null node when the key is absent.
    YAML::Node Value(const char* key) const;

    // A single non-empty value; none when the key is absent.
    std::optional<std::string> Scalar(const char* key) const;
    std::string Required(const char* key) const;
    long long Integer(const char* key, long long low, long long high, long long fallback) const;
    long long RequiredInteger(const char* key, long long low, long long high) const;
    double Number(const char* key, double low, double high, double fallback) const;

    // Throws `key "KEY": TEXT` at the key's line; on the command line,
    // `--OPTION: TEXT` with the option that stands for the key.
    [[noreturn]] void Fail(const char* key, const std::string& text) const;

private:
    long long ToInteger(const char* key, const std::string& text, long long low,
                        long long high) const;

    struct Field {
        int line;
        YAML::Node value;
    };
    std::string file_;
    int mapLine_;
    std::map<std::string, Field> fields_;
};

}  // namespace drvhost
