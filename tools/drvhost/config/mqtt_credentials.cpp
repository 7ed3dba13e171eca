#include "tools/drvhost/config/mqtt_credentials.h"

#include <algorithm>

#include "tools/common/command_line.h"
#include "tools/drvhost/config/bounded_file.h"
#include "tools/drvhost/config/mqtt_text.h"

namespace drvhost {
namespace {

const char kWhat[] = "credentials file";

// A user name of one byte and two newlines leave the password room for no
// more than MQTT sends.
static_assert(kCredentialsFileLimit - 3 <= kMqttTextMaxBytes);

[[noreturn]] void Refuse(const std::string& path, const std::string& fault) {
    throw tools::UsageError(std::string(kWhat) + " " + path + ": " + fault);
}

// The line of `text` from `start` to its newline (or the end), without a
// closing carriage return; `start` moves past the newline.
std::string TakeLine(const std::string& text, std::size_t& start) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end + 1;
    return line;
}

}  // namespace

MqttCredentials ReadCredentialsFile(const std::string& path, std::vector<std::string>& warnings) {
    const FileBytes file = ReadBoundedFile(path, kWhat, kCredentialsFileLimit);
    const std::string& text = file.bytes;
    std::size_t next = 0;
    MqttCredentials credentials;
    credentials.user = TakeLine(text, next);
    if (credentials.user.empty()) Refuse(path, "the first line must hold the user name");
    const std::string userFault = MqttTextFault(credentials.user);
    if (!userFault.empty()) Refuse(path, "the user name " + userFault);
    if (next >= text.size()) {
        Refuse(path,
               "has no second line: the first line holds the user name, the second the "
               "password (an empty line for none)");
    }
    credentials.password = TakeLine(text, next);
    if (credentials.password.find('\0') != std::string::npos) {
        Refuse(path, "the password holds a NUL character, which the MQTT library cannot send");
    }
    const std::string warning = SecretFileWarning(file, kWhat, path);
    if (!warning.empty()) warnings.push_back(warning);
    return credentials;
}

}  // namespace drvhost
