/*
 * Holds the checks a fuzz target applies to configuration parsing: a scratch folder with files a
 * configuration can point at, helpers that read line numbers and file labels out of error
 * messages, and range checks on accepted MQTT settings. The message helpers only return a verdict,
 * while the check functions report a broken rule through Check or Fail.
 */
#include "tests/fuzz/config_checks.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/fuzz/fuzz_support.h"

namespace fuzz {

namespace fs = std::filesystem;

const std::string& ScratchFolder() {
    static const std::string folder = [] {
        // mkdtemp overwrites the X's in place, so this must be a writable array, not a pointer to
        // a literal.
        char name[] = "/tmp/qk52v-fuzz-config-XXXXXX";
        if (mkdtemp(name) == nullptr) Fail("no scratch folder");
        std::ofstream(fs::path(name) / "plugin.so") << "";
        std::ofstream(fs::path(name) / "settings.json") << "{}";
        fs::create_directory(fs::path(name) / "work");
        return std::string(name);
    }();
    // Registered after the folder string is built, so at exit it runs before that string is
    // destroyed and can still read the path.
    static const bool removedAtExit = (std::atexit([] {
                                           std::error_code ignored;
                                           fs::remove_all(folder, ignored);
                                       }) == 0);
    (void)removedAtExit;
    return folder;
}

// Counts newlines plus one: empty text has 1 line, and "a\n" has 2.
int LinesOf(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
}

int LineAfter(const std::string& message, const std::string& prefix) {
    if (message.compare(0, prefix.size(), prefix) != 0) return 0;
    std::size_t at = prefix.size();
    long long line = 0;
    while (at < message.size() && message[at] >= '0' && message[at] <= '9' && line < 1000000000) {
        line = line * 10 + (message[at++] - '0');
    }
    const bool ends = message.compare(at, 2, ": ") == 0 || message.compare(at, 9, ", column ") == 0;
    if (at == prefix.size() || !ends) return 0;
    return static_cast<int>(line);
}

bool NamesBrokerFile(const std::string& message) {
    // The trailing slash makes a match need an absolute path right after the label.
    for (const char* file : {"credentials file /", "caFile /", "certFile /", "keyFile /"}) {
        if (message.rfind(file, 0) == 0) return true;
    }
    return false;
}

void CheckMessage(bool holds, const char* what, const std::string& message) {
    if (holds) return;
    std::fprintf(stderr, "message: %s\n", message.c_str());
    Fail(what);
}

void CheckMqtt(const drvhost::MqttSettings& mqtt) {
    Check(!mqtt.brokers.empty(), "no broker");
    for (const drvhost::MqttBroker& broker : mqtt.brokers) {
        Check(!broker.host.empty() && broker.host.find('/') == std::string::npos,
              "broker without a host");
        Check(broker.port >= 1 && broker.port <= 65535, "broker port out of range");
        Check(!broker.tls || !mqtt.caFile.empty(), "TLS without a CA file");
    }
    Check(mqtt.qos == 0 || mqtt.qos == 1, "broker qos out of range");
    Check(mqtt.keepAliveSeconds >= 5 && mqtt.keepAliveSeconds <= 65535, "keep-alive out of range");
    Check(mqtt.inFlight >= 1 && mqtt.inFlight <= 1000, "in-flight limit out of range");
    Check(mqtt.outboxRows >= 0 && mqtt.outboxAgeSeconds >= 0, "negative outbox limit");
    // MQTT reserves + and # as wildcards; the empty test comes first because front() needs a
    // character.
    Check(!mqtt.prefix.empty() && mqtt.prefix.find_first_of("+#") == std::string::npos &&
              mqtt.prefix.front() != '$',
          "prefix a broker refuses");
    Check(!mqtt.tls || !mqtt.caFile.empty(), "TLS without a CA file");
    // Both set or both empty.
    Check(mqtt.certFile.empty() == mqtt.keyFile.empty(), "certificate without its key");
    for (const std::string* file :
         {&mqtt.caFile, &mqtt.certFile, &mqtt.keyFile, &mqtt.credentialsFile}) {
        Check(file->empty() || fs::path(*file).is_absolute(), "a broker file not made absolute");
    }
}

}  // namespace fuzz
