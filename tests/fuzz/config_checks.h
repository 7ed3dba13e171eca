#pragma once

// What the targets of drvhost's files check of a refusal and of a broker
// configuration, and the scratch folder their relative paths resolve in.
#include <string>

#include "tools/drvhost/config/mqtt_settings.h"

namespace fuzz {

// A folder made once per process and removed at exit, holding what a site
// file may name: the plug-in "plugin.so", "settings.json" and the folder
// "work". Absolute, without a trailing separator.
const std::string& ScratchFolder();

// The number of the line after the last one of `text`: the highest a
// message may name (a fault at the end of the text).
int LinesOf(const std::string& text);

// The line number a message gives after `prefix` ("..., line "), followed by
// ": " or ", column "; 0 when the message does not start so.
int LineAfter(const std::string& message, const std::string& prefix);

// True when `message` names one of the files the broker's settings name,
// "credentials file /path: ...", as the file at fault.
bool NamesBrokerFile(const std::string& message);

// As fuzz::Check, with the message the check was about shown first.
void CheckMessage(bool holds, const char* what, const std::string& message);

// A broker configuration as LoadMqttSettings promises it.
void CheckMqtt(const drvhost::MqttSettings& mqtt);

}  // namespace fuzz
