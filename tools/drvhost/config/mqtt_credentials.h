#pragma once

#include <string>
#include <vector>

namespace drvhost {

struct MqttCredentials {
    std::string user;
    std::string password;  // may be empty: a user without a password
};

// Reads the credentials file `path`: the user name on the first line, the
// password on the second, which may be empty but must be there; a line's
// closing carriage return is dropped and further lines are not read. Both
// must be what MQTT and libmosquitto can send. Throws tools::UsageError
// naming the file. Adds a warning to `warnings` when group or others may
// read the file.
MqttCredentials ReadCredentialsFile(const std::string& path, std::vector<std::string>& warnings);

}  // namespace drvhost
