#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

namespace drvhost {

// One broker of the list: where it listens and whether it speaks TLS.
struct MqttBroker {
    std::string host;
    int port = 1883;
    bool tls = false;  // mqtts:// or a CA file

    // "mqtt://host:port" for people; never holds the credentials.
    std::string Url() const;
};

// Where and how drvhost publishes: the brokers, the topics' prefix, the
// session, the credentials and the outbox's limit.
struct MqttSettings {
    // Tried in order on each connection, the first the preferred one; the
    // credentials and TLS files below go to every one.
    std::vector<MqttBroker> brokers;
    bool tls = false;  // a CA file, or a broker of the list over mqtts://
    // A site's run gives these defaults from its id (ApplySiteDefaults):
    // the prefix drvhost/SITE, the client id drvhost-SITE.
    std::string prefix = "drvhost";
    std::string clientId;  // empty: "drvhost-DATAID"
    // The site's id, in the discovery configs' object and unique ids; empty:
    // none (ids drvhost_DATAID).
    std::string site;
    int qos = 1;
    int keepAliveSeconds = 30;
    std::string credentialsFile;  // first line user name, second line password (may be empty)
    std::string user;
    std::string password;  // read from credentialsFile, never printed
    std::string caFile;
    std::string certFile;
    std::string keyFile;
    std::int64_t outboxRows = 0;        // 0: no limit by rows
    std::int64_t outboxAgeSeconds = 0;  // 0: no limit by age
    int inFlight = 20;                  // messages sent and not yet acknowledged
    bool discovery = false;             // "discovery": "homeassistant"
    std::string discoveryPrefix = "homeassistant";
    // Each device's, line's and the run's health goes out at least this often.
    int healthIntervalSeconds = 60;
    // The points go by exception: a member is sent again when it moves more
    // than this share of its last sent value (unless its description gives
    // a band of its own), and at least every heartbeat.
    double deadbandPercent = 1;
    int heartbeatSeconds = 60;
    // The cycle's whole document on PREFIX/DATAID/document as well.
    bool document = false;

    // The brokers' URLs, ", " between them.
    std::string Url() const;
};

// Adds the broker "mqtt://host[:port]" or "mqtts://host[:port]" to the end
// of `settings`' list. Throws tools::UsageError naming `where`.
void ApplyMqttUrl(const std::string& url, const std::string& where, MqttSettings& settings);

// The brokers from the settings file's member "mqtt" (its "url" one URL or a
// list of them) and `urls` (--mqtt, each time it is given, which replace the
// file's "url"); none when neither names one. A URL of a list is named in
// messages by its place ("mqtt url entry 2").
// Relative files are taken beside `path`. Checks that every topic under the
// prefix and the client id are MQTT strings a broker takes, reads the
// credentials file and loads the TLS files (tls_files.h). Throws
// tools::UsageError naming the file and the key: `where` names the file in
// messages, by default "settings file PATH". Once all is checked, `say`
// receives a warning line for each secret file group or others may read.
std::optional<MqttSettings> LoadMqttSettings(
    const Json::Value& root, const std::string& path, const std::vector<std::string>& urls,
    const std::string& where = "", const std::function<void(const std::string&)>& say = nullptr);

}  // namespace drvhost
