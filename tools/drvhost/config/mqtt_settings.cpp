/*
 * Builds the MQTT settings from the settings file's JSON and the --mqtt URLs, and throws at the
 * first fault. LoadMqttSettings settles the brokers first, then walks the other keys and checks
 * each value as it goes, then applies the rules that span several keys, and turns to the
 * credentials and TLS files last. ApplyMqttUrl parses one URL and appends one broker to the
 * settings passed in, so the order of the calls is the order of the list.
 */
#include "tools/drvhost/config/mqtt_settings.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "tools/common/command_line.h"
#include "tools/drvhost/config/mqtt_credentials.h"
#include "tools/drvhost/config/mqtt_text.h"
#include "tools/drvhost/config/mqtt_topics.h"
#include "tools/drvhost/config/site_id.h"
#include "tools/drvhost/config/tls_files.h"

namespace drvhost {
namespace {

constexpr int kMaxInFlight = 1000;
constexpr int kMaxHealthIntervalSeconds = 86400;
constexpr int kMaxHeartbeatSeconds = 86400;

[[noreturn]] void Reject(const std::string& where, const std::string& what) {
    throw tools::UsageError(where + ": mqtt " + what);
}

std::string Text(const Json::Value& value, const std::string& where, const std::string& key) {
    if (!value.isString() || value.asString().empty()) Reject(where, key + " must be a text");
    return value.asString();
}

// jsoncpp counts a real without a fraction as integral, so 5.0 passes as 5, while 5.5, "5" and
// true are refused. Both bounds are allowed values.
std::int64_t Whole(const Json::Value& value, const std::string& where, const std::string& key,
                   std::int64_t low, std::int64_t high) {
    // isInt64 first: asLargestInt throws for a whole number above its range.
    if (!value.isIntegral() || !value.isInt64() || value.asLargestInt() < low ||
        value.asLargestInt() > high) {
        Reject(where, key + " must be a whole number from " + std::to_string(low) + " to " +
                          std::to_string(high));
    }
    return value.asLargestInt();
}

// Joins a relative file to the settings file's directory: certs/ca.pem named in
// /etc/drvhost/mqtt.json gives /etc/drvhost/certs/ca.pem. Normalising works on the text alone, so
// ".." is folded without asking the disk and symbolic links are not followed. With a relative or
// empty settingsPath the result can still be relative.
std::string AbsoluteBeside(const std::string& file, const std::string& settingsPath) {
    const std::filesystem::path path(file);
    if (path.is_absolute() || settingsPath.empty()) return path.lexically_normal().string();
    return (std::filesystem::path(settingsPath).parent_path() / path).lexically_normal().string();
}

// A topic's first levels: a text a broker takes, with no wildcard and
// not the broker's own.
std::string TopicStart(const Json::Value& value, const std::string& where, const std::string& key) {
    if (!value.isString()) Reject(where, key + " must be a text");
    std::string prefix = value.asString();
    // Must come before front() below, which is undefined on an empty string.
    if (prefix.empty()) Reject(where, key + " must not be empty");
    if (prefix.find_first_of("+#") != std::string::npos) {
        Reject(where, key + " may not hold + or #");
    }
    if (prefix.front() == '$') {
        Reject(where, key + " may not start with $: such topics belong to the broker");
    }
    const std::string fault = MqttTextFault(prefix);
    if (!fault.empty()) Reject(where, key + " " + fault);
    return prefix;
}

// The prefix starts every topic drvhost publishes; each one must be a topic
// a broker takes.
std::string Prefix(const Json::Value& value, const std::string& where) {
    std::string prefix = TopicStart(value, where, "prefix");
    // The longest ending counted is the 20 bytes of /4294967295/document, so a prefix may hold up
    // to 65515 bytes.
    const std::size_t longest = LongestTopicBytes(prefix);
    if (longest > kMqttTextMaxBytes) {
        Reject(where, "prefix is " + std::to_string(prefix.size()) + " bytes: topics such as " +
                          "PREFIX/4294967295/document would be " + std::to_string(longest) +
                          ", more than the " + std::to_string(kMqttTextMaxBytes) + " MQTT allows");
    }
    return prefix;
}

// The discovery prefix starts the config topics
// DISCOVERYPREFIX/device/drvhost_SITE_DATAID/config and the status topic.
std::string DiscoveryPrefix(const Json::Value& value, const std::string& where) {
    std::string prefix = TopicStart(value, where, "discoveryPrefix");
    // The sample text has the widest data id and nothing between its two underscores, where the
    // site id goes; kSiteIdMaxBytes adds the room for the longest one.
    const std::size_t longest =
        prefix.size() + std::string("/device/drvhost__4294967295/config").size() + kSiteIdMaxBytes;
    if (longest > kMqttTextMaxBytes) {
        Reject(where, "discoveryPrefix is " + std::to_string(prefix.size()) +
                          " bytes: its config topics would be " + std::to_string(longest) +
                          ", more than the " + std::to_string(kMqttTextMaxBytes) + " MQTT allows");
    }
    return prefix;
}

// "url": one URL, or a list of at least one.
std::vector<std::string> UrlList(const Json::Value& value, const std::string& where) {
    if (!value.isArray()) return {Text(value, where, "url")};
    if (value.empty()) Reject(where, "url must name at least one broker");
    std::vector<std::string> urls;
    for (Json::ArrayIndex k = 0; k < value.size(); ++k) {
        urls.push_back(Text(value[k], where, "url entry " + std::to_string(k + 1)));
    }
    return urls;
}

// Each URL of a list is named by its place in it.
void ApplyUrls(const std::vector<std::string>& urls, const std::string& where,
               MqttSettings& settings) {
    for (std::size_t k = 0; k < urls.size(); ++k) {
        ApplyMqttUrl(urls[k], urls.size() == 1 ? where : where + " entry " + std::to_string(k + 1),
                     settings);
    }
}

std::string ClientId(const Json::Value& value, const std::string& where) {
    // Text refuses an empty id although the field's own default is empty: leaving the key out is
    // the way to get the default id.
    std::string id = Text(value, where, "clientId");
    const std::string fault = MqttTextFault(id);
    if (!fault.empty()) Reject(where, "clientId " + fault);
    return id;
}

}  // namespace

std::string MqttBroker::Url() const {
    return std::string(tls ? "mqtts://" : "mqtt://") + host + ":" + std::to_string(port);
}

std::string MqttSettings::Url() const {
    std::string urls;
    for (const MqttBroker& broker : brokers) urls += (urls.empty() ? "" : ", ") + broker.Url();
    return urls;
}

void ApplyMqttUrl(const std::string& url, const std::string& where, MqttSettings& settings) {
    // Said without the URL, which would show the password.
    if (url.find('@') != std::string::npos) {
        throw tools::UsageError(where + ": a URL may not hold a user name or password; the " +
                                "settings' mqtt credentialsFile names them");
    }
    MqttBroker broker;
    std::string rest;
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
    } else if (url.rfind("mqtts://", 0) == 0) {
        rest = url.substr(8);
        broker.tls = true;
        broker.port = 8883;
    } else {
        throw tools::UsageError(where + ": \"" + url + "\" is not mqtt://HOST[:PORT] or " +
                                "mqtts://HOST[:PORT]");
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    const auto colon = rest.rfind(':');
    // Without a colon, substr up to npos takes all of rest as the host, and the scheme's default
    // port stays: 1883 or 8883.
    broker.host = rest.substr(0, colon);
    if (colon != std::string::npos) {
        long long port = 0;
        if (!tools::ParseInteger(rest.substr(colon + 1), 1, 65535, port)) {
            throw tools::UsageError(where + ": \"" + url + "\" has no port from 1 to 65535");
        }
        broker.port = static_cast<int>(port);
    }
    if (broker.host.empty() || broker.host.find('/') != std::string::npos) {
        throw tools::UsageError(where + ": \"" + url + "\" names no host");
    }
    const auto same = std::find_if(
        settings.brokers.begin(), settings.brokers.end(), [&](const MqttBroker& earlier) {
            return earlier.host == broker.host && earlier.port == broker.port;
        });
    if (same != settings.brokers.end()) {
        throw tools::UsageError(where + ": \"" + url + "\" names the broker of entry " +
                                std::to_string(same - settings.brokers.begin() + 1) + " again");
    }
    settings.tls = settings.tls || broker.tls;
    settings.brokers.push_back(std::move(broker));
}

std::optional<MqttSettings> LoadMqttSettings(const Json::Value& root, const std::string& path,
                                             const std::vector<std::string>& urls,
                                             const std::string& where,
                                             const std::function<void(const std::string&)>& say) {
    const std::string file = where.empty() ? "settings file " + path : where;
    // jsoncpp fails when an array or a text is asked for a member by name, hence the isObject
    // test. A missing member gives the shared null value, so both cases look alike below.
    const Json::Value& mqtt = root.isObject() ? root["mqtt"] : Json::Value::nullSingleton();
    if (mqtt.isNull() && urls.empty()) return std::nullopt;
    if (!mqtt.isNull() && !mqtt.isObject()) Reject(file, "must be an object");
    MqttSettings settings;
    // URLs from the command line replace the file's. Without an mqtt section the rest of the
    // function still runs, on a null value that has no members, and so leaves the defaults. The
    // second branch is reached only with a real object.
    if (!urls.empty()) {
        ApplyUrls(urls, "--mqtt", settings);
    } else if (mqtt.isMember("url")) {
        ApplyUrls(UrlList(mqtt["url"], file), file + ": mqtt url", settings);
    } else {
        Reject(file, "url must name the broker (or give --mqtt URL)");
    }
    for (const std::string& key : mqtt.getMemberNames()) {
        const Json::Value& value = mqtt[key];
        // Handled above, and passed over here so that it does not end as an unknown key. When
        // --mqtt was given, the file's url is not even checked.
        if (key == "url") {
            continue;
        } else if (key == "prefix") {
            settings.prefix = Prefix(value, file);
        } else if (key == "clientId") {
            settings.clientId = ClientId(value, file);
        } else if (key == "qos") {
            settings.qos = static_cast<int>(Whole(value, file, key, 0, 1));
        } else if (key == "keepAlive") {
            settings.keepAliveSeconds = static_cast<int>(Whole(value, file, key, 5, 65535));
        } else if (key == "credentialsFile") {
            settings.credentialsFile = AbsoluteBeside(Text(value, file, key), path);
        } else if (key == "caFile") {
            settings.caFile = AbsoluteBeside(Text(value, file, key), path);
            settings.tls = true;
        } else if (key == "certFile") {
            settings.certFile = AbsoluteBeside(Text(value, file, key), path);
        } else if (key == "keyFile") {
            settings.keyFile = AbsoluteBeside(Text(value, file, key), path);
        } else if (key == "outboxRows") {
            settings.outboxRows = Whole(value, file, key, 1, 1000000000LL);
        } else if (key == "outboxDays") {
            if (!value.isNumeric() || value.asDouble() <= 0 || value.asDouble() > 36500) {
                Reject(file, key + " must be a number of days above 0");
            }
            // Fractions of a day are allowed: 1.5 days gives 129600 seconds.
            settings.outboxAgeSeconds = std::llround(value.asDouble() * 86400);
        } else if (key == "inFlight") {
            settings.inFlight = static_cast<int>(Whole(value, file, key, 1, kMaxInFlight));
        } else if (key == "discovery") {
            // No value turns discovery off; leaving the key out does.
            if (!value.isString() || value.asString() != "homeassistant") {
                Reject(file,
                       "discovery must be \"homeassistant\", the only kind drvhost publishes");
            }
            settings.discovery = true;
        } else if (key == "discoveryPrefix") {
            settings.discoveryPrefix = DiscoveryPrefix(value, file);
        } else if (key == "healthInterval") {
            settings.healthIntervalSeconds =
                static_cast<int>(Whole(value, file, key, 1, kMaxHealthIntervalSeconds));
        } else if (key == "deadbandPercent") {
            if (!value.isNumeric() || value.asDouble() < 0 || value.asDouble() > 100) {
                Reject(file, key + " must be a number from 0 to 100");
            }
            settings.deadbandPercent = value.asDouble();
        } else if (key == "heartbeat") {
            settings.heartbeatSeconds =
                static_cast<int>(Whole(value, file, key, 1, kMaxHeartbeatSeconds));
        } else if (key == "document") {
            if (!value.isBool()) Reject(file, key + " must be true or false");
            settings.document = value.asBool();
        } else {
            // An unknown key is an error, so that a misspelt one cannot silently leave a default
            // in force.
            Reject(file, "has an unknown key " + key);
        }
    }
    // True when exactly one of the two is named. This check and the CA checks wait for the end of
    // the loop because they compare settings that different keys fill.
    if (settings.certFile.empty() != settings.keyFile.empty()) {
        Reject(file, "certFile and keyFile go together");
    }
    // A CA file is TLS to every broker: a later one of the list never gets
    // the credentials in clear.
    if (!settings.caFile.empty()) {
        for (MqttBroker& broker : settings.brokers) broker.tls = true;
    }
    if (settings.tls && settings.caFile.empty()) {
        Reject(file, "caFile must name the broker's CA for mqtts://");
    }
    std::vector<std::string> warnings;
    // Opened only after the checks on the settings themselves, so a faulty key is reported before
    // any credentials or TLS file is read.
    if (!settings.credentialsFile.empty()) {
        MqttCredentials credentials = ReadCredentialsFile(settings.credentialsFile, warnings);
        settings.user = std::move(credentials.user);
        settings.password = std::move(credentials.password);
    }
    CheckTlsFiles(settings.caFile, settings.certFile, settings.keyFile, warnings);
    // Said once every check has passed, so that a fault stays one line.
    if (say) {
        for (const std::string& warning : warnings) say(warning);
    }
    return settings;
}

}  // namespace drvhost
