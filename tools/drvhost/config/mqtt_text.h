#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace drvhost {

// The most bytes an MQTT string (a topic, a client id, a user name) holds.
constexpr std::size_t kMqttTextMaxBytes = 65535;

// Why libmosquitto would refuse `text` as an MQTT string, or empty when it
// takes it: longer than kMqttTextMaxBytes, not UTF-8, or holding a NUL, a
// control character or a non-character. Says what and where: "is not valid
// UTF-8 (at byte 3)", "holds the control character U+0007".
std::string MqttTextFault(std::string_view text);

}  // namespace drvhost
